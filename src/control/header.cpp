// The run header and the echo of the input. The layouts read as the listing does; '\\' in
// them is one backslash, the side of a box.
#include "control/header.hpp"

#include <vector>

#include "control/input.hpp"
#include "records/layout.hpp"

namespace gridex {

namespace {

// The title as the 16 words of 4 characters that 16A4 writes.
std::vector<Item> title_words(std::string_view TITRE) {
  // Gives 16 items however short the title is, so the single 16A4 of a layout is always filled in
  // one pass.
  std::vector<Item> items;
  items.reserve(16);
  for (std::size_t w = 0; w < 16; ++w) {
    // The start is capped at the title's length because substr throws when it starts past the end.
    // A title of 6 characters gives words of 4 and 2 characters, then 14 empty ones.
    const std::size_t at = std::min(TITRE.size(), 4 * w);
    items.emplace_back(TITRE.substr(at, 4));
  }
  return items;
}

}  // namespace

void write_title_box(RecordSink& listing, std::string_view TITRE) {
  // The frame closes because 2 + 16 x 4 + 2 = 68 characters, the length of both rules. The first
  // character of each record is the Fortran carriage control.
  static const Layout kTitleBox(
      "'1'/'0', 26X, 68('-')/' ', 26X, '\\ ', 16A4, ' \\'/' ', 26X, 68('-')");
  const std::vector<Item> items = title_words(TITRE);
  write(listing, kTitleBox, items);
}

void write_data_heading(RecordSink& listing) {
  // The heading text has 30 characters, which is why 30 asterisks underline it; change both
  // together.
  static const Layout kDataHeading("/45X, 'DONNEES FOURNIES A L EXECUTION'/45X, 30('*')");
  write(listing, kDataHeading);
}

void write_summary_header(RecordSink& summary, std::string_view TITRE) {
  // Each double slash leaves an empty record, so records 2 and 5 of the six are blank.
  static const Layout kSummaryHeader(
      "' ', 16A4//' ', 20X, '   Lattice Parameters  '/"
      "'VOLUME, FM, L.INDX indicate Volume, Figure of Merit and  ', ' nr. of indexed lines  '//"
      "'    A        B        C       ALFA     BETA     GAMMA     ', 'VOLUME   FM   L.INDX'");
  const std::vector<Item> items = title_words(TITRE);
  write(summary, kSummaryHeader, items);
}

// Reads the values from the input, not from the search state, so the echo shows them before
// conversion to d, Q and angles.
void write_line_echo(RecordSink& listing, const RunInput& in) {
  static const Layout kThetaHeading(
      "39X, 'THETA', 40X, 'ERREUR'/35X, 'EXPERIMENTAL', 33X, 'EXPERIMENTALE'/");
  static const Layout kTwoThetaHeading(
      "38X, '2-THETA', 39X, 'ERREUR'/35X, 'EXPERIMENTAL', 33X, 'EXPERIMENTALE'/");
  static const Layout kDistanceHeading(
      "28X, 'DISTANCE INTERRETICULAIRE', 31X, 'ERREUR'/4X, 2(31X, 'EXPERIMENTALE')/");
  static const Layout kQHeading(
      "35X, 'Q-UNITES', 41X, 'ERREUR'/31X, 'EXPERIMENTALES', 34X, 'EXPERIMENTALE'/");
  static const Layout kLine3("33X, F10.3, 36X, F10.3");
  static const Layout kLine4("' ', 33X, F10.4, 36X, F10.4");

  // The Q forms are the starting choice, matching convert_lines, which also takes any ITYPE other
  // than 1, 2 or 3 as Q.
  const Layout* heading = &kQHeading;
  const Layout* line = &kLine3;
  switch (in.ITYPE) {
    case 1:
      heading = &kThetaHeading;
      break;
    case 2:
      heading = &kTwoThetaHeading;
      break;
    case 3:
      heading = &kDistanceHeading;
      // Only d-spacings get four decimals: 3.1416 stays 3.1416 here, where F10.3 would show 3.142.
      line = &kLine4;
      break;
    default:
      break;  // any other kind: Q in units of 1e-4 Å⁻²
  }
  write(listing, *heading);
  std::vector<Item> items;
  items.reserve(2 * static_cast<std::size_t>(in.NRAIES));
  // Value and error alternate because the layout takes its two fields in that order.
  for (int i = 1; i <= in.NRAIES; ++i) {
    items.emplace_back(in.XOBS(i));
    items.emplace_back(in.XERR(i));
  }
  write(listing, *line, items);  // one record per line: the layout starts again for each pair
}

// The β limits come as arguments because the defaults never reach the input: with IMONO = 1 and
// BETMIN read as 0, the box must show 90.00. Call it before prepare_monoclinic, which turns those
// limits into radians.
void write_limits_box(RecordSink& listing, const RunInput& in, REAL BETMIN, REAL BETMAX) {
  // sic: "A MAXIMUN =" in the form with the β limits.
  static const Layout kWithBeta(
      "//55X, 10('*')//15X, 9('-'), ' LIMITES SUR LES PARAMETRES ', 10('-'), 5X, 5('-'), "
      "' LIMITES SUR LE VOLUME ', 6('-')/"
      "15X, '\\', 45X, '\\', 5X, '\\', 32X, '\\'/"
      "15X, '\\', 4X, 'A MAXIMUN =', F6.2, 24X, '\\', 5X, '\\', 32X, '\\'/"
      "15X, '\\', 19X, 'BETA MINIMUM =', F8.2, 4X, '\\', 5X, '\\', 4X, 'VOLUME MINIMUM =', "
      "F8.2, 4X, '\\'/"
      "15X, '\\', 4X, 'B MAXIMUM =', F6.2, 24X, '\\', 5X, '\\', 32X, '\\'/"
      "15X, '\\', 19X, 'BETA MAXIMUM =', F8.2, 4X, '\\', 5X, '\\', 4X, 'VOLUME MAXIMUM =', "
      "F8.2, 4X, '\\'/"
      "15X, '\\', 4X, 'C MAXIMUM =', F6.2, 24X, '\\', 5X, '\\', 32X, '\\'/"
      "15X, '\\', 45X, '\\', 5X, '\\', 32X, '\\'/"
      "15X, 47('-'), 5X, 34('-')//");
  // Every row keeps the left box 32 wide (7 + 11 + 6 + 6 between two sides) and the right one 34.
  static const Layout kWithoutBeta(
      "//55X, 10('*')//24X, '-- LIMITES SUR LES PARAMETRES --', 8X, 6('-'), "
      "' LIMITES SUR LE VOLUME ', 5('-')/"
      "24X, '\\', 30X, '\\', 8X, '\\', 32X, '\\'/"
      "24X, '\\', 7X, 'A MAXIMUM =', F6.2, 6X, '\\', 8X, '\\', 32X, '\\'/"
      "24X, '\\', 30X, '\\', 8X, '\\', 4X, 'VOLUME MINIMUM =', F8.2, 4X, '\\'/"
      "24X, '\\', 7X, 'B MAXIMUM =', F6.2, 6X, '\\', 8X, '\\', 32X, '\\'/"
      "24X, '\\', 30X, '\\', 8X, '\\', 4X, 'VOLUME MAXIMUM =', F8.2, 4X, '\\'/"
      "24X, '\\', 7X, 'C MAXIMUM =', F6.2, 6X, '\\', 8X, '\\', 32X, '\\'/"
      "24X, '\\', 30X, '\\', 8X, '\\', 32X, '\\'/"
      "24X, 32('-'), 8X, 34('-')//");
  if (in.IMONO != 0) {
    // Values follow the layout record by record, so BETMIN and VMIN, which share a record, stand
    // between AMAX and BMAX.
    write(listing, kWithBeta, {in.AMAX, BETMIN, in.VMIN, in.BMAX, BETMAX, in.VMAX, in.CMAX});
  } else {
    write(listing, kWithoutBeta, {in.AMAX, in.VMIN, in.BMAX, in.VMAX, in.CMAX});
  }
}

void write_wavelength(RecordSink& listing, REAL ALAMB) {
  // A wavelength of 1.54056 prints as 1.540560 after one blank.
  static const Layout kWavelength("50X, 'LONGUEUR  D ONDE =', F9.6");
  write(listing, kWavelength, {ALAMB});
}

// Makes no test itself: prepare_input calls it only when density_kind gives 2, so a zero EDENS,
// for example, leaves the record out.
void write_density(RecordSink& listing, REAL POIDS, REAL DENS, REAL EDENS) {
  static const Layout kDensity(
      "//5X, 'POIDS MOLECULAIRE =', F9.4, 5X, 'DENSITE OBSERVEE =', F8.4, ' G.CM(-3)', 5X, "
      "'ERREUR S/DENSITE =', F8.4, ' G.CM(-3)'/");
  write(listing, kDensity, {POIDS, DENS, EDENS});
}

void write_warning_box(RecordSink& listing) {
  // Each row of the box is 60 characters wide, as in 2 + 56 + 2.
  static const Layout kWarning(
      "///30X, 60('*')/30X, '**', 56X, '**'/"
      "30X, '**  ATTENTION  : VOS DONNEES SONT-ELLES IRREPROCHABLES ?  **'/"
      "30X, '**', 56X, '**'/30X, 60('*')");
  write(listing, kWarning);
}

}  // namespace gridex
