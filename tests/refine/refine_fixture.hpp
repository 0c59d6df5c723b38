#pragma once
// Search states for the refinement tests, filled by hand from a known cell: every observed
// line is computed (in double) from the true cell and chosen indices, optionally moved by a
// given ΔQ, and carries its candidates as a search would leave them.

#include <algorithm>
#include <cmath>
#include <vector>

#include "search/search_state.hpp"

namespace gridex::testing {

constexpr double kPi = 3.14159265358979323846;
constexpr float kHalfLambda = 0.7703f;  // ALAMB2, Å

/// A direct cell: Å and degrees. The hexagonal cell is (a, a, c, 90) with gamma = 120 implied,
/// as the searches hand it over.
struct Cell {
  double a, b, c, beta;
};

struct Hkl {
  int h, k, l;
};

/// One observed line: its candidates, a shift of the observed Q away from the Q of candidate
/// `from` (0-based) in the true cell, and the error on d.
struct LineSpec {
  std::vector<Hkl> cands;
  double dq = 0.0;      // Å⁻²
  double errd = 0.002;  // Å
  std::size_t from = 0;

  double q(const Cell& t, bool hexagonal) const;
};

/// Q of (h, k, l) for cell t; the hexagonal metric when hexagonal, otherwise monoclinic b unique.
inline double q_of(const Cell& t, bool hexagonal, const Hkl& m) {
  const double h = m.h, k = m.k, l = m.l;
  if (hexagonal) return 4.0 / (3.0 * t.a * t.a) * (h * h + k * k + h * k) + l * l / (t.c * t.c);
  const double b = t.beta * kPi / 180.0;
  const double s2 = std::sin(b) * std::sin(b);
  return h * h / (t.a * t.a * s2) + k * k / (t.b * t.b) + l * l / (t.c * t.c * s2) -
         2.0 * h * l * std::cos(b) / (t.a * t.c * s2);
}

inline double LineSpec::q(const Cell& t, bool hexagonal) const {
  return q_of(t, hexagonal, cands.at(from)) + dq;
}

/// Fills a state with the lines (ordered here by increasing Q) of the true cell, and hands over
/// the cell `start`. ERR2TH is the mean 2θ error of the lines, KDENS = 1, VOLSOL = 5000.
inline SearchState make_state(const Cell& truth, const Cell& start, bool hexagonal,
                              std::vector<LineSpec> lines) {
  std::stable_sort(lines.begin(), lines.end(), [&](const LineSpec& x, const LineSpec& y) {
    return x.q(truth, hexagonal) < y.q(truth, hexagonal);
  });
  SearchState S;
  const float pi = 4.0f * std::atan(1.0f);
  S.DEGRAD = static_cast<float>(static_cast<double>(pi) / 180.0);
  S.RADDEG = static_cast<float>(180.0 / static_cast<double>(pi));
  S.ALAMB2 = kHalfLambda;
  S.KDENS = 1;
  S.IZ = 0;
  S.VOLSOL = 5000.0f;
  S.NRAIES = static_cast<int>(lines.size());
  S.QC.fill(-1.0f);
  double err2th = 0.0;
  for (int i = 1; i <= S.NRAIES; ++i) {
    const LineSpec& line = lines[static_cast<std::size_t>(i - 1)];
    const double q = line.q(truth, hexagonal);
    const double d = 1.0 / std::sqrt(q);
    const double theta = std::asin(static_cast<double>(kHalfLambda) / d);
    S.QOBS(i) = static_cast<float>(q);
    S.DOBS(i) = static_cast<float>(d);
    S.ERRD(i) = static_cast<float>(line.errd);
    S.ERRQ(i) = static_cast<float>(2.0 * line.errd / (d * d * d));
    S.TH2OBS(i) = static_cast<float>(2.0 * theta * 180.0 / kPi);
    S.IQOBS(i) = static_cast<INTEGER>(1.0e8 * static_cast<double>(S.QOBS(i)));
    S.IERRQ(i) = static_cast<INTEGER>(1.0e8 * static_cast<double>(S.ERRQ(i)));
    err2th += 2.0 * std::tan(theta) * line.errd * 180.0 / kPi / d;
    for (int j = 1; j <= static_cast<int>(line.cands.size()); ++j) {
      const Hkl& m = line.cands[static_cast<std::size_t>(j - 1)];
      S.QC(i, j) = static_cast<float>(q_of(start, hexagonal, m));
      S.H(i, j) = static_cast<float>(m.h);
      S.K(i, j) = static_cast<float>(m.k);
      S.L(i, j) = static_cast<float>(m.l);
    }
  }
  S.ERR2TH = static_cast<float>(err2th / S.NRAIES);
  S.A = static_cast<float>(start.a);
  S.B = static_cast<float>(start.b);
  S.C = static_cast<float>(start.c);
  S.BETA = static_cast<float>(start.beta);
  return S;
}

/// Single-candidate lines from a list of indices.
inline std::vector<LineSpec> singles(const std::vector<Hkl>& indices) {
  std::vector<LineSpec> out;
  for (const Hkl& m : indices) out.push_back({{m}});
  return out;
}

struct SystemCase {
  const char* name;
  INTEGER ISYST, NPARAM;
  Cell truth, start;  // hexagonal: (a, a, c, 90)
  std::vector<Hkl> indices;
};

/// One known cell per system, a start off by a few 0.001 Å, and indices of lines that
/// determine every free parameter (the first lines of each list already do).
inline const std::vector<SystemCase>& system_cases() {
  static const std::vector<SystemCase> cases = {
      {"cubic",
       1,
       1,
       {5.4307, 5.4307, 5.4307, 90},
       {5.4337, 5.4337, 5.4337, 90},
       {{1, 1, 1}, {2, 2, 0}, {3, 1, 1}, {4, 0, 0}, {3, 3, 1}, {4, 2, 2}, {5, 1, 1}}},
      {"tetragonal",
       2,
       2,
       {4.5933, 4.5933, 2.9592, 90},
       {4.5903, 4.5903, 2.9632, 90},
       {{1, 1, 0},
        {1, 0, 1},
        {2, 0, 0},
        {1, 1, 1},
        {2, 1, 0},
        {2, 1, 1},
        {2, 2, 0},
        {0, 0, 2},
        {3, 1, 0},
        {3, 0, 1}}},
      {"hexagonal",
       3,
       2,
       {3.2498, 3.2498, 5.2066, 90},
       {3.2538, 3.2538, 5.2036, 90},
       {{1, 0, 0},
        {0, 0, 2},
        {1, 0, 1},
        {1, 0, 2},
        {1, 1, 0},
        {1, 0, 3},
        {2, 0, 0},
        {1, 1, 2},
        {2, 0, 1},
        {2, 1, 0},
        {2, 1, 1}}},
      {"orthorhombic",
       4,
       3,
       {10.332, 6.010, 4.787, 90},
       {10.335, 6.007, 4.791, 90},
       {{2, 0, 0},
        {1, 0, 1},
        {2, 1, 0},
        {0, 1, 1},
        {1, 1, 1},
        {2, 1, 1},
        {3, 0, 1},
        {3, 1, 1},
        {0, 2, 0},
        {4, 0, 0},
        {2, 2, 0},
        {0, 0, 2}}},
      {"monoclinic",
       5,
       4,
       {9.4242, 8.5657, 5.2242, 107.58},
       {9.4272, 8.5627, 5.2282, 107.61},
       {{1, 1, 0},
        {0, 2, 0},
        {-1, 1, 1},
        {2, 0, 0},
        {0, 2, 1},
        {2, 2, 0},
        {-2, 2, 1},
        {3, 1, 0},
        {-3, 1, 1},
        {1, 3, 1},
        {0, 0, 2},
        {-2, 0, 2},
        {2, 2, 1},
        {1, 1, 1}}},
  };
  return cases;
}

}  // namespace gridex::testing
