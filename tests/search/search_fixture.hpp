#pragma once
// Observed lines computed from a known cell, as a user would measure them (Cu Kα1, 2θ with a
// fixed error), and a hand-over that records every cell a search finds.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "search/handover.hpp"
#include "search/numeric.hpp"
#include "search/search_state.hpp"

namespace gridex::testing {

struct Cell {
  double a, b, c, beta_deg;  // monoclinic frame, b unique; 90° for the others
  bool hexagonal = false;    // a = b, γ = 120°
};

// Q of (h, k, l) for the cell.
inline double cell_q(const Cell& x, int h, int k, int l) {
  if (x.hexagonal) return 4.0 / 3.0 * (h * h + h * k + k * k) / (x.a * x.a) + l * l / (x.c * x.c);
  const double be = x.beta_deg * M_PI / 180.0, s2 = std::sin(be) * std::sin(be);
  return h * h / (x.a * x.a * s2) + k * k / (x.b * x.b) + l * l / (x.c * x.c * s2) -
         2.0 * h * l * std::cos(be) / (x.a * x.c * s2);
}

/// The first n lines (reflections merged within 0.03° in 2θ) of the cell, among those that
/// `allowed` keeps (lattice centring), prepared as the input preparation prepares 2θ lines.
inline SearchState lines_of(const Cell& x, int n, const std::function<bool(int, int, int)>& allowed,
                            double err2th = 0.03) {
  const double lambda = 1.5406;
  std::vector<double> tth;
  for (int h = 0; h <= 12; ++h)
    for (int k = 0; k <= 12; ++k)
      for (int l = -12; l <= 12; ++l) {
        if (h == 0 && k == 0 && l == 0) continue;
        if (!allowed(h, k, l)) continue;
        const double q = cell_q(x, h, k, l);
        const double s = std::sqrt(q) * lambda / 2.0;
        if (s >= 1.0) continue;
        tth.push_back(2.0 * std::asin(s) * 180.0 / M_PI);
      }
  std::sort(tth.begin(), tth.end());
  std::vector<double> merged;
  for (double t : tth) {
    if (merged.empty() || t - merged.back() > 0.03) merged.push_back(t);
  }
  SearchState S;
  S.NRAIES = n;
  S.ALAMB2 = static_cast<float>(lambda / 2.0);
  const float pi = 4.0f * std::atan(1.0f);
  S.DEGRAD = static_cast<float>(static_cast<double>(pi) / 180.0);
  S.RADDEG = static_cast<float>(180.0 / static_cast<double>(pi));
  double sum = 0.0;
  for (int i = 1; i <= n; ++i) {
    const double t = std::round(merged[static_cast<std::size_t>(i - 1)] * 100.0) / 100.0;
    const double th = t / 2.0 * M_PI / 180.0;
    const double d = lambda / 2.0 / std::sin(th);
    const double ed = d * err2th * M_PI / 180.0 * 0.5 / std::tan(th);
    S.TH2OBS(i) = static_cast<float>(t);
    S.DOBS(i) = static_cast<float>(d);
    S.ERRD(i) = static_cast<float>(ed);
    S.QOBS(i) = static_cast<float>(1.0 / (d * d));
    S.ERRQ(i) = static_cast<float>(2.0 * ed / (d * d * d));
    S.IQOBS(i) = static_cast<std::int32_t>(1e8 * static_cast<double>(S.QOBS(i)));
    S.IERRQ(i) = static_cast<std::int32_t>(1e8 * static_cast<double>(S.ERRQ(i)));
    sum += err2th;
  }
  S.ERR2TH = static_cast<float>(sum / n);
  return S;
}

inline bool any(int, int, int) {
  return true;
}

/// The lines of an input data file of 2θ lines (ITYPE 2), at most max_lines of them, prepared
/// as the input preparation prepares them: single-precision maths, values stored as REAL.
inline SearchState lines_from_file(const std::string& path, int max_lines = kMaxLines) {
  std::ifstream f(path);
  std::string title, control, limits, experiment;
  if (!std::getline(f, title) || !std::getline(f, control) || !std::getline(f, limits) ||
      !std::getline(f, experiment)) {
    throw std::runtime_error("cannot read " + path);
  }
  int N = 0, itype = 0;
  std::istringstream(control) >> N >> itype;
  double lambda = 0;
  std::istringstream(experiment) >> lambda;
  if (itype != 2 || N < 5) throw std::runtime_error(path + ": not a file of 2-theta lines");
  N = std::min(N, max_lines);
  SearchState S;
  S.NRAIES = N;
  S.ALAMB2 = rf(lambda / 2.0);
  const REAL PI = rf(4.0 * dbl(fatan(1.0)));
  S.DEGRAD = rf(dbl(PI) / 180.0);
  S.RADDEG = rf(180.0 / dbl(PI));
  double sum = 0.0;
  for (int i = 1; i <= N; ++i) {
    std::string line;
    std::getline(f, line);
    float X = 0, E = 0;
    std::istringstream(line) >> X >> E;
    S.TH2OBS(i) = X;
    const REAL theta = rf(dbl(S.DEGRAD) * dbl(X) / 2.0);
    S.DOBS(i) = rf(dbl(S.ALAMB2) / dbl(fsin(theta)));
    S.ERRD(i) = rf(dbl(S.DOBS(i)) * dbl(E) * dbl(S.DEGRAD) * 0.5 / dbl(ftan(theta)));
    const double d = dbl(S.DOBS(i));
    S.QOBS(i) = rf(1.0 / (d * d));
    S.ERRQ(i) = rf(2.0 * dbl(S.ERRD(i)) / (d * d * d));
    S.IQOBS(i) = itrunc(dbl(S.ECHEL) * dbl(S.QOBS(i)));
    S.IERRQ(i) = itrunc(dbl(S.ECHEL) * dbl(S.ERRQ(i)));
    sum += dbl(E);
  }
  S.ERR2TH = rf(sum / N);
  return S;
}

/// Records each cell handed over; optionally lowers VOLSOL as the refinement would.
class RecordingHandover final : public Handover {
 public:
  struct Found {
    int ISYST, NPARAM, NCALC;
    float A, B, C, BETA;
  };
  explicit RecordingHandover(bool lower_volsol = false) : lower_(lower_volsol) {}
  HandoverReply on_cell(const CellCandidate& cell) override {
    const SearchState& S = cell.lines;
    const int ISYST = code(cell.system);
    found.push_back({ISYST, cell.NPARAM, cell.NCALC, S.A, S.B, S.C, S.BETA});
    if (inspect) inspect(S, ISYST);
    if (!lower_) return {};
    const double be = S.BETA * M_PI / 180.0;
    double v = double(S.A) * S.B * S.C * std::sin(be);
    if (ISYST == 3) v = double(S.A) * S.A * S.C * std::sin(M_PI * 2 / 3);
    return {static_cast<float>(v)};
  }
  std::vector<Found> found;
  std::function<void(const SearchState&, int)> inspect;  // sees the state at each hand-over

 private:
  bool lower_;
};

}  // namespace gridex::testing
