// The input data file: reading, the checks that refuse input without a defined result, and the
// preparation of the search state (conversion of the lines, constants, search limits).
//
// Arithmetic: every formula is evaluated in double from the REAL values it reads and rounded
// to float where its result is stored (rf); the maths functions are the single-precision ones;
// the running sum ERR2TH is rounded after every term. Constants written as REAL literals in the
// formulas (1.0E-4, 0.0005, 0.602253) enter as their float values.
#include "control/input.hpp"

#include <cmath>
#include <cstdio>
#include <string>

#include "control/header.hpp"
#include "records/layout.hpp"
#include "records/reader.hpp"

namespace gridex {

namespace {

constexpr int kMinLines = 5;  // the searches read lines 1, 5, 6 and N; BMIN may read line 3

// Largest integer Q (units of 1e-8 Å⁻²) that an INTEGER holds.
constexpr double kIntegerQLimit = 2147483647.0;

const char* const kControlNames[7] = {"NRAIES (number of lines)",
                                      "ITYPE (kind of line values)",
                                      "ICUB",
                                      "ITET",
                                      "IHEX",
                                      "IORTH",
                                      "IMONO"};
const char* const kLimitNames[7] = {"AMAX", "BMAX", "CMAX", "VMIN", "VMAX", "BETMIN", "BETMAX"};
const char* const kExperimentNames[4] = {"ALAMB (wavelength)", "POIDS (molecular weight)",
                                         "DENS (density)", "EDENS (error on the density)"};

std::string num(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

std::string num(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.7g", v);
  return buf;
}

std::string at_record(std::string_view file, int record) {
  return std::string(file) + ": record " + std::to_string(record);
}

std::string at_columns(std::string_view file, int record, int first, int last,
                       std::string_view descriptor) {
  return at_record(file, record) + ", columns " + std::to_string(first) + "-" +
         std::to_string(last) + " (" + std::string(descriptor) + ")";
}

// What a record holds, for diagnostics: its part and layout, and the name of a field by its
// 0-based position.
struct RecordKind {
  std::string what;
  std::string_view layout;
  int width;  // width of every field of the record
  std::string (*field_name)(int index, int line);
  int line = 0;  // line records: the line number
};

std::string control_field(int index, int) {
  return kControlNames[index % 7];
}
std::string limit_field(int index, int) {
  return kLimitNames[index % 7];
}
std::string experiment_field(int index, int) {
  return kExperimentNames[index % 4];
}
std::string line_field(int index, int line) {
  return (index % 2 == 0 ? "the value of line " : "the error of line ") + std::to_string(line);
}
std::string title_field(int, int) {
  return "the title";
}

// A field as a diagnostic quotes it: printable ASCII as it stands, every other byte (NUL, CR,
// tab, bytes above 127) as \xNN, so that the one-line diagnostic shows exactly what is there.
std::string shown_field(std::string_view field) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : field) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F) {
      out += ch;
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// The diagnostic for a read that did not give Done, or an empty string.
std::string read_failure(const ReadOutcome& o, std::string_view file, int record,
                         const RecordKind& kind) {
  if (o.status == ReadStatus::Done) return {};
  if (o.status == ReadStatus::EndOfFile) {
    std::string msg = at_record(file, record) + " (" + kind.what + ", " + std::string(kind.layout) +
                      ") is missing: ";
    msg += record == 1 ? std::string("the file is empty")
                       : "the file ends after record " + std::to_string(record - 1);
    return msg;
  }
  const int first = o.first_column > 0 ? o.first_column : 1;
  const int last = o.last_column >= first ? o.last_column : first + kind.width - 1;
  std::string desc = o.descriptor;
  if (desc.empty()) desc = std::string(kind.layout);
  std::string msg = at_columns(file, record, first, last, desc) + ": cannot read \"" +
                    shown_field(o.field) + "\" as " +
                    kind.field_name((first - 1) / kind.width, kind.line);
  if (!o.reason.empty()) msg += " (" + o.reason + ")";
  return msg;
}

// Step 2: the constants of the run.
void set_constants(const RunInput& in, SearchState& S) {
  S.ALAMB2 = rf(dbl(in.ALAMB) / 2.0);
  S.PAS0 = 0.5f;
  const REAL PI = rf(4.0 * dbl(fatan(1.0)));
  S.DEGRAD = rf(dbl(PI) / 180.0);
  S.RADDEG = rf(180.0 / dbl(PI));
  S.ECHEL = 1.0e8f;
}

// The Q step: Q = 1/d² and its error 2·Δd/d³.
void q_step(SearchState& S, int i) {
  const double d = dbl(S.DOBS(i));
  S.QOBS(i) = rf(1.0 / (d * d));
  S.ERRQ(i) = rf(2.0 * dbl(S.ERRD(i)) / (d * d * d));
}

// Steps 4 (the conversion, not the echo) and 5: every line into d, Q, 2θ and their errors,
// ERR2TH the mean 2θ error, the integer Q fields by truncation. Needs the constants of step 2.
void convert_lines(const RunInput& in, SearchState& S) {
  S.NRAIES = in.NRAIES;
  S.ERR2TH = 0.0f;
  const double DEGRAD = dbl(S.DEGRAD), RADDEG = dbl(S.RADDEG), ALAMB2 = dbl(S.ALAMB2);
  for (int i = 1; i <= in.NRAIES; ++i) {
    const REAL X = in.XOBS(i), E = in.XERR(i);
    S.DOBS(i) = X;
    S.ERRD(i) = E;
    switch (in.ITYPE) {
      case 1: {  // θ in degrees
        S.TH2OBS(i) = rf(2.0 * dbl(X));
        const REAL theta = rf(DEGRAD * dbl(X));
        S.DOBS(i) = rf(ALAMB2 / dbl(fsin(theta)));
        S.ERR2TH = rf(dbl(S.ERR2TH) + 2.0 * dbl(E));
        S.ERRD(i) = rf(dbl(S.DOBS(i)) * dbl(E) * DEGRAD / dbl(ftan(theta)));
        q_step(S, i);
        break;
      }
      case 2: {  // 2θ in degrees
        S.TH2OBS(i) = X;
        const REAL theta = rf(DEGRAD * dbl(X) / 2.0);
        S.DOBS(i) = rf(ALAMB2 / dbl(fsin(theta)));
        S.ERR2TH = rf(dbl(S.ERR2TH) + dbl(E));
        S.ERRD(i) = rf(dbl(S.DOBS(i)) * dbl(E) * DEGRAD * 0.5 / dbl(ftan(theta)));
        q_step(S, i);
        break;
      }
      case 3: {  // d in Å
        const REAL theta = fasin(ALAMB2 / dbl(X));
        S.TH2OBS(i) = rf(2.0 * RADDEG * dbl(theta));
        S.ERR2TH = rf(dbl(S.ERR2TH) + 2.0 * dbl(ftan(theta)) * dbl(E) * RADDEG / dbl(X));
        q_step(S, i);
        break;
      }
      default: {  // Q in units of 1e-4 Å⁻²
        S.QOBS(i) = rf(dbl(X) * dbl(1.0e-4f));
        S.ERRQ(i) = rf(dbl(E) * dbl(1.0e-4f));
        S.DOBS(i) = rf(1.0 / dbl(fsqrt(S.QOBS(i))));
        const REAL r = rf(dbl(S.ERRQ(i)) / (2.0 * dbl(S.QOBS(i))));
        S.ERRD(i) = rf(dbl(r) * dbl(S.DOBS(i)));
        const REAL theta = fasin(ALAMB2 / dbl(S.DOBS(i)));
        S.TH2OBS(i) = rf(2.0 * RADDEG * dbl(theta));
        S.ERR2TH = rf(dbl(S.ERR2TH) + 2.0 * dbl(r) * RADDEG * dbl(ftan(theta)));
        break;
      }
    }
  }
  S.ERR2TH = rf(dbl(S.ERR2TH) / in.NRAIES);
  for (int i = 1; i <= in.NRAIES; ++i) {
    S.IQOBS(i) = itrunc(dbl(S.ECHEL) * dbl(S.QOBS(i)));
    S.IERRQ(i) = itrunc(dbl(S.ECHEL) * dbl(S.ERRQ(i)));
  }
}

// Step 6: the β defaults, applied only when the monoclinic search is requested.
void beta_limits(const RunInput& in, REAL& BETMIN, REAL& BETMAX) {
  BETMIN = in.BETMIN;
  BETMAX = in.BETMAX;
  if (in.IMONO != 0) {
    if (BETMIN == 0.0f) BETMIN = 90.0f;
    if (BETMAX == 0.0f) BETMAX = 130.0f;
  }
}

// Step 7: density data count only when their product exceeds 1.0E-4.
INTEGER density_kind(const RunInput& in) {
  return dbl(in.POIDS) * dbl(in.DENS) * dbl(in.EDENS) > dbl(1.0e-4f) ? 2 : 1;
}

// The line whose d gives the lower end of the b scan: line 3 when line 2 may be the second
// order of line 1.
int b_line(const SearchState& S) {
  return std::fabs(dbl(S.DOBS(1)) / dbl(S.DOBS(2)) - 2.0) < dbl(0.0005f) ? 3 : 2;
}

// With density data: VMOLEC and the range of the volume of one formula unit.
void volume_per_formula_unit(const RunInput& in, SearchState& S, PlanLimits& lim) {
  // 0.602253 turns g/mol over g/cm³ into Å³.
  S.VMOLEC = rf(dbl(in.POIDS) / dbl(0.602253f));
  lim.V1MAX = rf(dbl(S.VMOLEC) / (dbl(in.DENS) - dbl(in.EDENS)));
  lim.V1MIN = rf(dbl(S.VMOLEC) / (dbl(in.DENS) + dbl(in.EDENS)));
}

const char* kind_of_value(INTEGER ITYPE) {
  switch (ITYPE) {
    case 1:
      return "theta (degrees)";
    case 2:
      return "2-theta (degrees)";
    case 3:
      return "d-spacing (A)";
    default:
      return "Q (1E-4 A^-2)";
  }
}

bool finite_positive(REAL x) {
  return std::isfinite(x) && x > 0.0f;
}

// The fixed volume ranges must step from VMIN to VMAX as the search plan steps them: each
// VOLMIN + 400, rounded to REAL, above VOLMIN until VMAX is reached, and not more than
// kMaxVolumeRanges of them. Near 1E30 adding 400 no longer changes a REAL and the count
// int((VMAX - VMIN)/400) + 1 saturates: the plan would write range after range for days.
std::string check_fixed_ranges(const RunInput& in, std::string_view file) {
  // NVOL as the plan counts it, in double: no saturated INTEGER hides the true count.
  const double NVOL = std::trunc((dbl(in.VMAX) - dbl(in.VMIN)) / kVolumeRangeWidth) + 1.0;
  if (!(NVOL >= 1.0)) return {};  // VMAX below VMIN: no range is searched
  if (rf(dbl(in.VMIN) + kVolumeRangeWidth) == in.VMIN) {
    return at_columns(file, 3, 31, 40, "F10.2") + ": VMIN = " + num(in.VMIN) +
           " A^3 is too large in magnitude for volume ranges of 400 A^3: VMIN + 400 rounds back "
           "to VMIN in single precision";
  }
  if (NVOL > static_cast<double>(kMaxVolumeRanges)) {
    return at_columns(file, 3, 31, 50, "F10.2") + ": VMIN = " + num(in.VMIN) +
           " and VMAX = " + num(in.VMAX) + " A^3 make " + num(NVOL) +
           " volume ranges of 400 A^3; at most " + std::to_string(kMaxVolumeRanges) +
           " are searched (VMAX - VMIN below " +
           num(static_cast<double>(kMaxVolumeRanges) * kVolumeRangeWidth) + " A^3)";
  }
  // The steps of the monoclinic pass, which goes furthest (up to VMAX itself).
  REAL VOLMIN = in.VMIN;
  for (double k = 1.0; k <= NVOL && in.VMAX >= VOLMIN; k += 1.0) {
    REAL VOLMAX = rf(dbl(VOLMIN) + kVolumeRangeWidth);
    if (VOLMAX > in.VMAX) VOLMAX = in.VMAX;
    if (VOLMAX == VOLMIN && VOLMIN < in.VMAX) {
      return at_columns(file, 3, 31, 50, "F10.2") +
             ": the volume ranges of 400 A^3 from VMIN = " + num(in.VMIN) + " stop at " +
             num(VOLMIN) + " A^3, below VMAX = " + num(in.VMAX) + ": " + num(VOLMIN) +
             " + 400 rounds back to it in single precision";
    }
    VOLMIN = VOLMAX;
  }
  return {};
}

// The density-driven ranges Z x V1MIN .. Z x V1MAX that the plan reaches must stay within the
// REAL range.
std::string check_density_ranges(const RunInput& in, const PlanLimits& lim, std::string_view file) {
  for (INTEGER IZ = 1; IZ <= kMaxFormulaUnits; ++IZ) {
    const REAL VOLMIN = rf(IZ * dbl(lim.V1MIN));
    const REAL VOLMAX = rf(IZ * dbl(lim.V1MAX));
    if (VOLMAX < in.VMIN) continue;
    if (!(in.VMAX > VOLMIN)) break;
    if (!std::isfinite(VOLMAX)) {
      return at_columns(file, 4, 11, 40, "F10.5") +
             ": with density data the volume range of Z = " + std::to_string(IZ) +
             " formula units (" + std::to_string(IZ) + " x " + num(lim.V1MIN) + " to " +
             std::to_string(IZ) + " x " + num(lim.V1MAX) + " A^3) goes beyond the REAL range";
    }
  }
  return {};
}

// Every rule that refuses input; the first one broken gives the diagnostic, empty when none.
std::string check_input(const RunInput& in, std::string_view file) {
  // Record 3: the β limits, whenever the monoclinic pass runs: when it is requested, and when
  // no system at all is requested (the plan then runs the monoclinic pass alone).
  const bool none_requested =
      in.ICUB == 0 && in.ITET == 0 && in.IHEX == 0 && in.IORTH == 0 && in.IMONO == 0;
  if (in.IMONO != 0 || none_requested) {
    REAL BETMIN = 0, BETMAX = 0;
    beta_limits(in, BETMIN, BETMAX);
    auto valid = [](REAL b) { return b >= 90.0f && b < 180.0f; };
    std::string wrong;
    int first = 0, last = 0;
    if (!valid(BETMIN)) {
      wrong = "BETMIN = " + num(BETMIN, 2);
      first = 51;
      last = 60;
    }
    if (!valid(BETMAX)) {
      wrong += (wrong.empty() ? "" : " and ") + std::string("BETMAX = ") + num(BETMAX, 2);
      if (first == 0) first = 61;
      last = 70;
    }
    if (!wrong.empty()) {
      std::string msg = at_columns(file, 3, first, last, "F10.2") + ": ";
      if (in.IMONO == 0) {
        msg +=
            "no crystal system is requested (ICUB to IMONO all zero on record 2), so the "
            "monoclinic search runs alone with the beta limits as read (0 gets no default "
            "when IMONO is zero); " +
            wrong + (last - first > 10 ? " are" : " is") + " outside 90 <= beta < 180 degrees";
      } else {
        msg += wrong + (last - first > 10 ? " are" : " is") +
               " outside 90 <= beta < 180 degrees (0 stands for the default: 90 for BETMIN, 130 "
               "for BETMAX)";
      }
      return msg;
    }
  }
  // Record 3: the volume limits, stepped by the plan only without density data.
  if (density_kind(in) == 1) {
    if (std::string msg = check_fixed_ranges(in, file); !msg.empty()) return msg;
  }

  // Record 4: the wavelength, then the density data.
  if (!(in.ALAMB > 0.0f)) {
    return at_columns(file, 4, 1, 10, "F10.5") + ": the wavelength ALAMB is " + num(in.ALAMB) +
           " A; it must be positive";
  }
  if (density_kind(in) == 2) {
    // The product test also passes with two negative factors: a negative weight or density
    // would give negative volumes per formula unit.
    if (!(in.POIDS > 0.0f && in.DENS > 0.0f && in.EDENS > 0.0f)) {
      return at_columns(file, 4, 11, 40, "F10.5") +
             ": with density data (POIDS x DENS x EDENS > 1E-4) POIDS, DENS and EDENS must be "
             "positive; they are " +
             num(in.POIDS) + ", " + num(in.DENS) + " and " + num(in.EDENS);
    }
    if (in.EDENS >= in.DENS) {
      return at_columns(file, 4, 21, 40, "F10.5") +
             ": with density data (POIDS x DENS x EDENS > 1E-4) the error EDENS = " +
             num(in.EDENS) + " must be smaller than the density DENS = " + num(in.DENS);
    }
    if (dbl(in.DENS) + dbl(in.EDENS) == 0.0) {
      return at_columns(file, 4, 21, 40, "F10.5") + ": with density data DENS + EDENS (" +
             num(in.DENS) + " + " + num(in.EDENS) +
             ") is zero: no volume per formula unit can be formed";
    }
    PlanLimits lim;
    SearchState S;
    volume_per_formula_unit(in, S, lim);
    if (!std::isfinite(lim.V1MAX) || !std::isfinite(lim.V1MIN)) {
      return at_columns(file, 4, 11, 40, "F10.5") +
             ": with density data the volume of one formula unit (POIDS/0.602253 over DENS + "
             "EDENS and over DENS - EDENS) goes beyond the REAL range: " +
             num(lim.V1MIN) + " to " + num(lim.V1MAX) + " A^3";
    }
    if (std::string msg = check_density_ranges(in, lim, file); !msg.empty()) return msg;
  }

  // The lines, in file order.
  SearchState S;
  set_constants(in, S);
  const double ALAMB2 = dbl(S.ALAMB2);
  for (int i = 1; i <= in.NRAIES; ++i) {
    const int record = 4 + i;
    const REAL X = in.XOBS(i), E = in.XERR(i);
    const std::string line = "line " + std::to_string(i);
    if (!(X > 0.0f)) {
      return at_columns(file, record, 1, 10, "F10.4") + ": the value of " + line + " is " + num(X) +
             "; a " + kind_of_value(in.ITYPE) + " must be positive";
    }
    if (!(E > 0.0f)) {
      return at_columns(file, record, 11, 20, "F10.4") + ": the error of " + line + " is " +
             num(E) + "; a line error must be positive";
    }
    const std::string value = at_columns(file, record, 1, 10, "F10.4") + ": ";
    switch (in.ITYPE) {
      case 1:
        if (!(X < 90.0f)) {
          return value + "theta of " + line + " is " + num(X) +
                 " degrees; a Bragg angle lies below 90 degrees";
        }
        break;
      case 2:
        if (!(X < 180.0f)) {
          return value + "2-theta of " + line + " is " + num(X) +
                 " degrees; it must lie below 180 degrees";
        }
        break;
      case 3:
        if (!(rf(ALAMB2 / dbl(X)) < 1.0f)) {
          return value + "the d-spacing of " + line + " is " + num(X) +
                 " A, not above half the wavelength (" + num(S.ALAMB2) +
                 " A): no Bragg angle gives it";
        }
        break;
      default: {
        const REAL d = rf(1.0 / dbl(fsqrt(rf(dbl(X) * dbl(1.0e-4f)))));
        if (!(rf(ALAMB2 / dbl(d)) < 1.0f)) {
          return value + "the Q value of " + line + " (" + num(X) +
                 " x 1E-4 A^-2) gives d = " + num(d) + " A, not above half the wavelength (" +
                 num(S.ALAMB2) + " A): no Bragg angle gives it";
        }
        break;
      }
    }
  }
  convert_lines(in, S);
  for (int i = 1; i <= in.NRAIES; ++i) {
    const int record = 4 + i;
    const std::string line = "line " + std::to_string(i);
    if (!finite_positive(S.DOBS(i)) || !finite_positive(S.ERRD(i)) || !finite_positive(S.QOBS(i)) ||
        !finite_positive(S.ERRQ(i)) || !finite_positive(S.TH2OBS(i))) {
      return at_record(file, record) + ": " + line + " (" + kind_of_value(in.ITYPE) + " " +
             num(in.XOBS(i)) + ", error " + num(in.XERR(i)) +
             ") gives no finite positive d-spacing, Q and errors in single precision";
    }
    if (i >= 2 && S.DOBS(i) > S.DOBS(i - 1)) {
      return at_record(file, record) + ": " + line + " has d = " + num(S.DOBS(i)) +
             " A, larger than d = " + num(S.DOBS(i - 1)) + " A of line " + std::to_string(i - 1) +
             ": the lines must come in order of decreasing d (increasing angle or Q)";
    }
    if (dbl(S.ECHEL) * (dbl(S.QOBS(i)) + dbl(S.ERRQ(i))) >= kIntegerQLimit) {
      return at_record(file, record) + ": " + line +
             " has Q + error = " + num(dbl(S.QOBS(i)) + dbl(S.ERRQ(i))) +
             " A^-2, beyond the 32-bit integer Q scale of 1E-8 A^-2 (about 21.47 A^-2, d "
             "below 0.2158 A)";
    }
  }
  if (!std::isfinite(S.ERR2TH)) {
    return at_record(file, 5) + ": the mean 2-theta error of the lines is not finite";
  }
  // The lower ends of the scans of the cell edges: d − Δd of line 1, and of line 2 or 3.
  for (const int i : {1, b_line(S)}) {
    const double low = dbl(S.DOBS(i)) - dbl(S.ERRD(i));
    if (!(rf(low) > 0.0f)) {
      return at_record(file, 4 + i) + ": line " + std::to_string(i) +
             " gives d = " + num(S.DOBS(i)) + " A with an error on d of " + num(S.ERRD(i)) +
             " A: the scan of the cell edges would start at d - error = " + num(low) +
             " A, not above zero";
    }
  }
  return {};
}

}  // namespace

InputOutcome read_input(std::string_view file_name, std::string bytes) {
  static const Layout kTitle("16A4");
  static const Layout kControl("7I2");
  static const Layout kLimits("7F10.2");
  static const Layout kExperiment("4F10.5");
  static const Layout kLine("2F10.4");

  InputOutcome out;
  RunInput in;
  RecordReader reader(std::move(bytes));

  std::string words[16];
  {
    Target targets[16];
    for (int w = 0; w < 16; ++w) targets[w] = &words[w];
    const ReadOutcome o = reader.read(kTitle, std::span<const Target>(targets, 16));
    out.diagnostic = read_failure(o, file_name, 1, {"title", "16A4", 4, title_field});
    if (!out.diagnostic.empty()) return out;
    for (const std::string& w : words) {
      std::string word = w;
      word.resize(4, ' ');
      in.TITRE += word;
    }
  }
  {
    const ReadOutcome o = reader.read(
        kControl, {&in.NRAIES, &in.ITYPE, &in.ICUB, &in.ITET, &in.IHEX, &in.IORTH, &in.IMONO});
    out.diagnostic = read_failure(o, file_name, 2, {"control", "7I2", 2, control_field});
    if (!out.diagnostic.empty()) return out;
  }
  {
    const ReadOutcome o = reader.read(
        kLimits, {&in.AMAX, &in.BMAX, &in.CMAX, &in.VMIN, &in.VMAX, &in.BETMIN, &in.BETMAX});
    out.diagnostic = read_failure(o, file_name, 3, {"limits", "7F10.2", 10, limit_field});
    if (!out.diagnostic.empty()) return out;
  }
  {
    const ReadOutcome o = reader.read(kExperiment, {&in.ALAMB, &in.POIDS, &in.DENS, &in.EDENS});
    out.diagnostic = read_failure(o, file_name, 4, {"experiment", "4F10.5", 10, experiment_field});
    if (!out.diagnostic.empty()) return out;
  }
  if (in.NRAIES < kMinLines || in.NRAIES > kMaxLines) {
    out.diagnostic = at_columns(file_name, 2, 1, 2, "I2") +
                     ": NRAIES = " + std::to_string(in.NRAIES) + " lines; from " +
                     std::to_string(kMinLines) + " to " + std::to_string(kMaxLines) +
                     " observed lines are needed";
    return out;
  }
  for (int i = 1; i <= in.NRAIES; ++i) {
    const int record = 4 + i;
    const ReadOutcome o = reader.read(kLine, {&in.XOBS(i), &in.XERR(i)});
    RecordKind kind{"line " + std::to_string(i) + " of " + std::to_string(in.NRAIES), "2F10.4", 10,
                    line_field, i};
    out.diagnostic = read_failure(o, file_name, record, kind);
    if (!out.diagnostic.empty()) return out;
  }
  out.diagnostic = check_input(in, file_name);
  if (out.diagnostic.empty()) out.input = std::move(in);
  return out;
}

void prepare_input(const RunInput& in, SearchState& S, PlanLimits& lim, RecordSink& listing,
                   RecordSink& summary) {
  // 2. Constants.
  set_constants(in, S);
  // 3. Title box, data heading, summary header.
  write_title_box(listing, in.TITRE);
  write_data_heading(listing);
  write_summary_header(summary, in.TITRE);
  // 4. The echo of the lines as read, then their conversion; 5. mean 2θ error, integer Q.
  write_line_echo(listing, in);
  convert_lines(in, S);
  // 6. β defaults; limits box and wavelength.
  beta_limits(in, lim.BETMIN, lim.BETMAX);
  write_limits_box(listing, in, lim.BETMIN, lim.BETMAX);
  write_wavelength(listing, in.ALAMB);
  // 7. Density data.
  S.KDENS = density_kind(in);
  if (S.KDENS == 2) write_density(listing, in.POIDS, in.DENS, in.EDENS);
  // 8. Warning box.
  write_warning_box(listing);
  // 9. Volume ceiling and the steps of levels 2 to 7 (halvings of PAS0, exact).
  S.VOLSOL = in.VMAX;
  lim.VSAUV = in.VMAX;
  S.PAS1 = rf(dbl(S.PAS0) / 2.0);
  S.PAS2 = rf(dbl(S.PAS0) / 4.0);
  S.PAS3 = rf(dbl(S.PAS0) / 8.0);
  S.PAS4 = rf(dbl(S.PAS0) / 16.0);
  S.PAS5 = rf(dbl(S.PAS0) / 32.0);
  S.PAS6 = rf(dbl(S.PAS0) / 64.0);
  // 10. Search limits.
  lim.AMIN = rf(dbl(S.DOBS(1)) - dbl(S.ERRD(1)));
  const int j = b_line(S);
  lim.BMIN = rf(dbl(S.DOBS(j)) - dbl(S.ERRD(j)));
  lim.CMIN = 2.5f;
  const double PAS0 = dbl(S.PAS0);
  lim.NA = itrunc((dbl(in.AMAX) - dbl(lim.AMIN)) / PAS0 + 1.0);
  lim.NB = itrunc((dbl(in.BMAX) - dbl(lim.BMIN)) / PAS0 + 1.0);
  lim.NC = itrunc((dbl(in.CMAX) - dbl(lim.CMIN)) / PAS0 + 1.0);
  if (S.KDENS == 2) volume_per_formula_unit(in, S, lim);
}

void prepare_monoclinic(const RunInput& in, const SearchState& S, PlanLimits& lim) {
  const double PAS0 = dbl(S.PAS0);
  lim.NA = itrunc((dbl(in.AMAX) - dbl(lim.BMIN)) / PAS0 + 1.0);
  lim.NB = itrunc((dbl(in.BMAX) - dbl(lim.CMIN)) / PAS0 + 1.0);
  lim.BETMIN = rf(dbl(lim.BETMIN) * dbl(S.DEGRAD));
  lim.BETMAX = rf(dbl(lim.BETMAX) * dbl(S.DEGRAD));
}

}  // namespace gridex
