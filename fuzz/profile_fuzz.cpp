// Fuzz target: the profile readers and the peak search. Any bytes, read as the front end reads
// an input it is told is a profile, and as it reads one whose kind it must tell: either the
// reader refuses with an InputError whose message is one printable line naming the file, or
// it gives at least kMinProfilePoints finite points of strictly increasing 2θ in (0, 180),
// and the peak search of those points ends with finite peaks inside the profile's range.
// Nothing else may happen: no crash, no other exception, no hang.

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "index/input_error.hpp"
#include "index/peak_search.hpp"
#include "index/profile.hpp"

namespace {

bool printable_line(std::string_view s) {
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7F) return false;
  }
  return true;
}

void check(const gridex::index::Profile& p) {
  FUZZ_CHECK(p.two_theta.size() >= static_cast<std::size_t>(gridex::index::kMinProfilePoints));
  FUZZ_CHECK(p.counts.size() == p.two_theta.size());
  FUZZ_CHECK(p.esd.empty() || p.esd.size() == p.two_theta.size());
  for (std::size_t i = 0; i < p.two_theta.size(); ++i) {
    FUZZ_CHECK(std::isfinite(p.two_theta[i]) && std::isfinite(p.counts[i]));
    FUZZ_CHECK(p.two_theta[i] > 0 && p.two_theta[i] < 180);
    FUZZ_CHECK(i == 0 || p.two_theta[i] > p.two_theta[i - 1]);
  }
  gridex::index::PeakSearchOptions o;
  o.radiation = {1.5406, 1.54439, 0.5, "fuzz"};
  const auto r = gridex::index::search_peaks(p, o);
  for (const auto& f : r.peaks) {
    if (!f.left_out.empty()) continue;
    FUZZ_CHECK(std::isfinite(f.two_theta) && std::isfinite(f.error) && f.error > 0);
    FUZZ_CHECK(f.two_theta > p.two_theta.front() && f.two_theta < p.two_theta.back());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const auto kind : {gridex::index::InputKind::Profile, gridex::index::InputKind::Guess}) {
    try {
      const auto p = gridex::index::read_profile("scan.xy", bytes, kind);
      if (p) check(*p);
    } catch (const gridex::index::InputError& e) {
      const std::string_view m = e.what();
      FUZZ_CHECK(m.rfind("scan.xy: ", 0) == 0);
      FUZZ_CHECK(printable_line(m));
      FUZZ_CHECK(m.size() < 1000);
    }
  }
  return 0;
}
