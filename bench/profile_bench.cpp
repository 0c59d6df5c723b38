// The peak search of a profile: reading a text profile and searching it, over profiles of
// laboratory form (unstripped Cu Kα1 + Kα2, widths growing with the angle, Poisson noise)
// of 10,000 and 100,000 points with 120 lines.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "index/peak_search.hpp"
#include "index/profile.hpp"

namespace {

constexpr double kPi = 3.14159265358979323846;

// The fixed seed makes the text the same from run to run, and the 120 lines are drawn before the
// first point, so both profile sizes hold the same lines.
std::string profile_text(int points) {
  std::mt19937 rng(42);
  std::uniform_real_distribution<double> where(8, 122), height(200, 20000);
  std::vector<std::pair<double, double>> lines;
  for (int i = 0; i < 120; ++i) lines.emplace_back(where(rng), height(rng));
  std::string out = "# simulated laboratory profile, Cu\n";
  char buf[64];
  for (int i = 0; i < points; ++i) {
    // Dividing by points - 1 puts the first point at 5° and the last at 125°, so points must be at
    // least 2.
    const double t = 5 + 120.0 * i / (points - 1);
    double mean = 300 + 2000 / t;
    for (const auto& [p, h] : lines) {
      for (const double pos :
           {p, 2 * std::asin(1.54439 / 1.5406 * std::sin(p / 2 * kPi / 180)) * 180 / kPi}) {
        const double tn = std::tan(pos / 2 * kPi / 180);
        const double w = std::sqrt(0.0045 * tn * tn - 0.0025 * tn + 0.0035);
        // u counts full widths at half maximum: at u = 0.5 both exp(-2.7726 / 4) and 1 / (1 + 1)
        // are 0.5, so the equal mix of the two shapes stands at half height there.
        const double u = (t - pos) / w;
        // At 40 widths the slower tail is down to 0.5 / 6401 of the height, about 1.6 counts for a
        // line of 20000, so farther points skip it.
        if (std::abs(u) < 40) {
          mean +=
              (pos == p ? h : h / 2) * (0.5 * std::exp(-2.7726 * u * u) + 0.5 / (1 + 4 * u * u));
        }
      }
    }
    std::snprintf(buf, sizeof buf, "%.5f %ld\n", t, std::poisson_distribution<long>(mean)(rng));
    out += buf;
  }
  return out;
}

void BM_PeakSearch(benchmark::State& state) {
  const std::string text = profile_text(static_cast<int>(state.range(0)));
  gridex::index::PeakSearchOptions o;
  o.radiation = {1.5406, 1.54439, 0.5, "given"};
  std::size_t peaks = 0;
  for (auto _ : state) {
    const auto p = gridex::index::read_profile("bench.xy", text, gridex::index::InputKind::Guess);
    const auto r = gridex::index::search_peaks(*p, o);
    peaks = r.peaks.size();
    benchmark::DoNotOptimize(peaks);
  }
  state.counters["peaks"] = static_cast<double>(peaks);
}
BENCHMARK(BM_PeakSearch)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
