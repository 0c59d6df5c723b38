/*
 * Finds a centring by elimination: the system picks the candidate letters, each is tested on the
 * unambiguous lines with the shared absence rule, and the first one no line violates wins.
 */
#include "index/centring.hpp"

#include <algorithm>
#include <string_view>

namespace gridex::index {
namespace {

// The centrings a system's listed indices can show, in the order they are tried.
std::string_view centrings_shown_by(System system) noexcept {
  switch (system) {
    case System::Cubic:
      return "FI";
    case System::Tetragonal:
      return "FIC";
    case System::Hexagonal:
      return "R";
    case System::Orthorhombic:
    case System::Monoclinic:
    case System::Triclinic:
      break;
  }
  return "FICAB";
}

}  // namespace

bool centring_allows(char centring, int h, int k, int l) noexcept {
  // Indices may be negative: an odd one leaves -1, so the test compares with 0, not 1.
  const auto even = [](int x) { return x % 2 == 0; };
  switch (centring) {
    case 'I':
      return even(h + k + l);
    case 'F':
      return even(h + k) && even(k + l);
    case 'C':
      return even(h + k);
    case 'A':
      return even(k + l);
    case 'B':
      return even(h + l);
    case 'R':
      // 101 passes by the first sum (0) and 011 by the second (0); 100 gives -1 and 1, so it is
      // absent.
      return (-h + k + l) % 3 == 0 || (h - k + l) % 3 == 0;
    default:
      return true;
  }
}

char centring_from_lines(const std::vector<IndexedLine>& lines, System system) {
  const auto unambiguous = [](const IndexedLine& line) {
    return line.indexed && line.multiplicity == 1;
  };
  // Without this floor, a list with no unambiguous line would satisfy the first candidate
  // vacuously.
  if (std::count_if(lines.begin(), lines.end(), unambiguous) < kMinCentringLines) return 'P';
  for (const char c : centrings_shown_by(system)) {
    const bool all = std::all_of(lines.begin(), lines.end(), [&](const IndexedLine& line) {
      return !unambiguous(line) || centring_allows(c, line.h, line.k, line.l);
    });
    if (all) return c;
  }
  return 'P';
}

bool centred_kept(const Setting& primitive, const Setting& centred) noexcept {
  // A tie goes to the centred setting.
  return centred.unindexed <= primitive.unindexed;
}

}  // namespace gridex::index
