/*
 * Writes one lattice of a run report as CIF text, built up in a single string and returned to the
 * caller. The lattice's first setting supplies the cell, zero shift, figures and lines, while the
 * space group comes from the front extinction candidate. Numbers pass through fixed-point or
 * uncertainty formatting and free text through quoting, before each name and value become one
 * padded entry. Missing or non-finite values come out as "?" or their entry is left out. A
 * separate encoder turns a byte string into base64 and shares no state with the rest.
 */
#include "index/render_cif.hpp"
#include "index/text.hpp"

#include <cmath>
#include <cstdio>
#include <string>

namespace gridex::index {
namespace {

// Fixed-point text, "?" (CIF's unknown) for what is not finite.
std::string shown(double v, int decimals) {
  return fixed(v, decimals, "?");
}

// A value with its standard uncertainty in parentheses, to the uncertainty's first two digits
// when they are at most 19, else to its first (the crystallographers' rule): 10.3327(26).
// Without an uncertainty, `decimals` decimals.
std::string with_su(double v, double su, int decimals) {
  if (!std::isfinite(v)) return "?";
  // The negated test also catches a NaN uncertainty, and zero means none is known.
  if (!(su > 0) || !std::isfinite(su)) return shown(v, decimals);
  // Decimals that leave two digits of su: 0.0014 has floor(log10) = -3, so d = 4 and the suffix is
  // (14).
  int d = 1 - static_cast<int>(std::floor(std::log10(su)));
  // The limit is 19.5 because lround would make 20 of it: 0.0026 gives 26 at d = 4, so d drops to
  // 3 and the suffix is (3).
  if (su * std::pow(10.0, d) >= 19.5) --d;
  // An uncertainty of 10 or more would ask for negative decimals; it is written as a whole number
  // instead, 25 as (25).
  d = std::max(d, 0);
  const long digits = std::lround(su * std::pow(10.0, d));
  return shown(v, d) + "(" + std::to_string(digits) + ")";
}

// A CIF text value: quoted when it holds blanks or starts with a character CIF reserves.
std::string text(const std::string& s) {
  if (s.empty()) return "?";
  // A quote anywhere, not just in front, also rules out the bare form.
  const bool plain = s.find_first_of(" \t'\"") == std::string::npos &&
                     std::string("_#$'\"[];").find(s[0]) == std::string::npos;
  if (plain) return s;
  if (s.find('\'') == std::string::npos) return "'" + s + "'";
  if (s.find('"') == std::string::npos) return "\"" + s + "\"";
  // With both kinds of quote inside, only a text field is left; its semicolons count as delimiters
  // only at the start of a line, hence the newlines.
  return "\n;" + s + "\n;";
}

// A data block name: letters, digits, '-', '_' and '.' of the input's name.
std::string block_name(const std::string& input, int rank) {
  std::string stem = input;
  const auto slash = stem.find_last_of('/');
  if (slash != std::string::npos) stem = stem.substr(slash + 1);
  const auto dot = stem.find_last_of('.');
  // A leading dot is part of the name, not the start of an extension. "data/run.1.xy" at rank 2
  // ends as "run.1_lattice_2".
  if (dot != std::string::npos && dot > 0) stem = stem.substr(0, dot);
  std::string out;
  for (char c : stem) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.';
    // Works byte by byte, so a UTF-8 character of two bytes becomes two underscores.
    out += ok ? c : '_';
  }
  if (out.empty()) out = "pattern";
  return out + "_lattice_" + std::to_string(rank);
}

// Names must stay under 34 characters, since the padding is the only blank before the value. The
// value is appended outside the buffer and may have any length.
void item(std::string& out, const char* name, const std::string& value) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%-34s", name);
  out += buf;
  out += value;
  out += '\n';
}

}  // namespace

// Gives an empty string when the index is past the end or the lattice has no setting.
std::string render_cif(const RunReport& r, std::size_t index) {
  std::string out;
  if (index >= r.lattices.size() || r.lattices[index].settings.empty()) return out;
  const Lattice& l = r.lattices[index];
  const Setting& s = l.settings.front();
  const std::string program = "gridex-index " + r.program_version;
  // Has to be the very first bytes, as CIF readers identify the version by it.
  out += "#\\#CIF_1.1\n";
  out += "# Lattice " + std::to_string(l.rank) + " found by " + program +
         " from the peak positions of one pattern.\n";
  out += "# The space group is a suggestion from the systematic absences that the line\n";
  out += "# positions allow (no intensities); see _gridex_space_group_status.\n";
  out += "data_" + block_name(r.input_file, l.rank) + "\n";
  item(out, "_audit_creation_method", text(program));
  item(out, "_gridex_input_file", text(r.input_file));
  if (!r.title.empty()) item(out, "_gridex_title", text(r.title));
  item(out, "_cell_length_a", with_su(s.cell.a, s.sigma.a, 5));
  item(out, "_cell_length_b", with_su(s.cell.b, s.sigma.b, 5));
  item(out, "_cell_length_c", with_su(s.cell.c, s.sigma.c, 5));
  item(out, "_cell_angle_alpha", with_su(s.cell.alpha, s.sigma.alpha, 3));
  item(out, "_cell_angle_beta", with_su(s.cell.beta, s.sigma.beta, 3));
  item(out, "_cell_angle_gamma", with_su(s.cell.gamma, s.sigma.gamma, 3));
  item(out, "_cell_volume", shown(s.volume, 3));
  if (s.Z) item(out, "_cell_formula_units_Z", std::to_string(*s.Z));
  item(out, "_space_group_crystal_system", system_name(s.system));
  item(out, "_gridex_bravais_type", text(l.bravais.symbol));
  // Both lists are read at their front, so hm_symbols needs an entry wherever space_groups has
  // one.
  if (!l.extinction_candidates.empty() && !l.extinction_candidates.front().space_groups.empty()) {
    const ExtinctionCandidate& c = l.extinction_candidates.front();
    item(out, "_space_group_IT_number", std::to_string(c.space_groups.front()));
    item(out, "_space_group_name_H-M_alt", text(c.hm_symbols.front()));
    // The older dictionary names for the same two values, for programs that don't know the
    // _space_group_ ones.
    item(out, "_symmetry_Int_Tables_number", std::to_string(c.space_groups.front()));
    item(out, "_symmetry_space_group_name_H-M", text(c.hm_symbols.front()));
    item(out, "_gridex_space_group_status", "suggestion");
    item(out, "_gridex_extinction_symbol", text(c.symbol));
    item(out, "_gridex_extinction_setting", text(c.setting));
  }
  item(out, "_diffrn_radiation_wavelength", shown(r.wavelength, 6));
  item(out, "_pd_calib_2theta_offset", with_su(s.zero_shift, s.zero_shift_sigma, 4));
  item(out, "_gridex_figure_of_merit_M20", shown(s.M20, 1));
  item(out, "_gridex_figure_of_merit_F20", shown(s.F20, 1));
  item(out, "_gridex_lines_unindexed", std::to_string(s.unindexed));
  // The order of these names must match the arguments of the row format below.
  out +=
      "\nloop_\n_gridex_line_number\n_refln_index_h\n_refln_index_k\n_refln_index_l\n"
      "_gridex_line_2theta_obs\n_gridex_line_2theta_calc\n_gridex_line_d_obs\n"
      "_refln_d_spacing\n";
  for (const IndexedLine& x : s.lines) {
    // Skipped lines leave gaps in the line numbers of the loop.
    if (!x.indexed) continue;
    char buf[160];
    std::snprintf(buf, sizeof buf, "%3d %4d %4d %4d %9.4f %9.4f %9.5f %9.5f\n", x.number, x.h, x.k,
                  x.l, x.two_theta_obs, x.two_theta_calc, x.d_obs, x.d_calc);
    out += buf;
  }
  return out;
}

std::string base64(const std::string& bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Through unsigned char, as a signed byte of 0x80 or more would spread its sign bits over the
  // other digits.
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  // Written as i + 2 < size because size - 2 would wrap around for inputs under two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // Three bytes make four 6-bit digits: "Man" is 0x4D616E, giving 19, 22, 5, 46, or "TWFu".
    const unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += kDigits[v & 63];
  }
  // One or two bytes remain, filled up with zero bits: "M" becomes "TQ==" and "Ma" becomes "TWE=".
  if (i < bytes.size()) {
    const bool two = i + 1 < bytes.size();
    const unsigned v = (at(i) << 16) | (two ? at(i + 1) << 8 : 0u);
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += two ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace gridex::index
