// Fuzz target: the front end's input side. Any bytes, read as the front end reads a peaks file
// (peak list or classic input data file) with three sets of options; each read either refuses
// with an InputError whose message is one printable line naming the file, or gives a list fit
// for the searches: at least five lines by strictly increasing 2θ in (0, 180), d and q
// consistent with 2θ and the wavelength, finite positive errors, intensities finite and not
// negative when the list has them, numbered 1.. with the first ones searched. Nothing else
// may happen: no crash, no other exception, no hang.

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "index/peaks.hpp"

namespace {

using gridex::index::PeakList;
using gridex::index::PeakReadOptions;

bool printable_line(std::string_view s) {
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7F) return false;
  }
  return true;
}

void check_list(const PeakList& p, const PeakReadOptions& o, bool looks_classic) {
  // The classic layout is taken only for a file that looks like it and reads whole as it; one
  // that looks like it and does not is read as a peak list.
  FUZZ_CHECK(!p.classic.has_value() || looks_classic);
  const bool classic = p.classic.has_value();
  const auto n = static_cast<int>(p.lines.size());
  FUZZ_CHECK(n >= gridex::index::kMinSearchedLines && n <= gridex::index::kMaxPeaks);
  const double lambda = p.wavelength;
  FUZZ_CHECK(std::isfinite(lambda) && lambda > 0);
  if (classic) {
    FUZZ_CHECK(p.has_errors && !p.has_intensity);
    FUZZ_CHECK(n <= p.classic->NRAIES);
  } else {
    FUZZ_CHECK(lambda == o.wavelength);
  }
  const int searched = o.lines.value_or(classic ? p.classic->NRAIES : 20);
  for (int i = 0; i < n; ++i) {
    const gridex::index::PeakLine& l = p.lines[static_cast<std::size_t>(i)];
    FUZZ_CHECK(l.number == i + 1);
    FUZZ_CHECK(l.searched == (i < searched));
    FUZZ_CHECK(l.two_theta > 0 && l.two_theta < 180);
    if (i > 0) {
      FUZZ_CHECK(l.two_theta > p.lines[static_cast<std::size_t>(i - 1)].two_theta);
      FUZZ_CHECK(l.d <= p.lines[static_cast<std::size_t>(i - 1)].d);
    }
    FUZZ_CHECK(std::isfinite(l.d) && l.d > lambda / 2);
    FUZZ_CHECK(std::isfinite(l.q) && l.q > 0);
    FUZZ_CHECK(std::fabs(l.q * l.d * l.d - 1) < 1e-12);
    const double sin_theta = std::sin(l.two_theta / 2 * 3.14159265358979323846 / 180);
    FUZZ_CHECK(std::fabs(2 * l.d * sin_theta / lambda - 1) < 1e-9);
    FUZZ_CHECK(std::isfinite(l.error_two_theta) && l.error_two_theta > 0);
    FUZZ_CHECK(l.intensity.has_value() == p.has_intensity);
    if (l.intensity) FUZZ_CHECK(std::isfinite(*l.intensity) && *l.intensity >= 0);
  }
  if (!p.has_errors && !classic) {
    for (const auto& l : p.lines) FUZZ_CHECK(l.error_two_theta >= o.default_error_2theta);
  }
  for (const std::string& note : p.notes) FUZZ_CHECK(printable_line(note));
  FUZZ_CHECK(p.title.size() <= 200);
  for (const char c : p.title) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const bool classic = gridex::index::looks_like_classic_input(bytes);

  PeakReadOptions plain;
  PeakReadOptions molybdenum;  // another wavelength, few searched lines, a small default error
  molybdenum.wavelength = 0.70932;
  molybdenum.lines = 5;
  molybdenum.default_error_2theta = 0.005;
  PeakReadOptions q_columns;  // the columns named by the caller
  q_columns.columns = {"Q", "error", "int"};
  q_columns.wavelength = 2.5;
  q_columns.lines = 50;

  for (const PeakReadOptions* o : {&plain, &molybdenum, &q_columns}) {
    try {
      const PeakList p = gridex::index::read_peaks("peaks.csv", bytes, *o);
      check_list(p, *o, classic);
    } catch (const gridex::index::InputError& e) {
      const std::string_view m = e.what();
      FUZZ_CHECK(m.rfind("peaks.csv: ", 0) == 0);
      FUZZ_CHECK(printable_line(m));
      FUZZ_CHECK(m.size() < 1000);
    }
  }
  return 0;
}
