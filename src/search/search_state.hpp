#pragma once
// The search state: the one block of working storage that the input preparation, the search
// plan, the searches and the refinement share during a run. One object per run, passed by
// reference; nothing here is global.

#include <array>
#include <cassert>
#include <cstdint>

#include "search/numeric.hpp"

namespace gridex {

constexpr int kMaxLines = 50;        // the line arrays hold 50 observed lines
constexpr int kCandidateSlots = 11;  // candidates per line in the candidate table

/// A 1-based array, indexed as the routines index it: QOBS(i), i = 1..N.
template <class T, int N>
struct Arr1 {
  std::array<T, N> v{};
  constexpr T& operator()(int i) noexcept {
    assert(i >= 1 && i <= N);
    return v[static_cast<std::size_t>(i - 1)];
  }
  constexpr const T& operator()(int i) const noexcept {
    assert(i >= 1 && i <= N);
    return v[static_cast<std::size_t>(i - 1)];
  }
  constexpr void fill(const T& x) noexcept { v.fill(x); }
  static constexpr int size() noexcept { return N; }
};

/// A 1-based two-index array: QC(i, j), line i = 1..N1, candidate j = 1..N2.
template <class T, int N1, int N2>
struct Arr2 {
  std::array<T, static_cast<std::size_t>(N1) * N2> v{};
  constexpr T& operator()(int i, int j) noexcept {
    assert(i >= 1 && i <= N1 && j >= 1 && j <= N2);
    return v[static_cast<std::size_t>((i - 1) * N2 + (j - 1))];
  }
  constexpr const T& operator()(int i, int j) const noexcept {
    assert(i >= 1 && i <= N1 && j >= 1 && j <= N2);
    return v[static_cast<std::size_t>((i - 1) * N2 + (j - 1))];
  }
  constexpr void fill(const T& x) noexcept { v.fill(x); }
};

/// A cell of four parameters: three lengths and an angle, or their reciprocal forms.
using Cell4 = Arr1<REAL, 4>;

/// Fields in their storage order. Units: lengths Å, Q = 1/d² in Å⁻², integer Q in 1e-8 Å⁻²,
/// volumes Å³, angles in degrees unless stated.
struct SearchState {
  Arr1<REAL, kMaxLines> DOBS;      // d of line i; lines ordered by decreasing d
  Arr1<REAL, kMaxLines> QOBS;      // 1/d²
  Arr1<INTEGER, kMaxLines> IQOBS;  // int(ECHEL·QOBS(i))
  Arr1<REAL, kMaxLines> TH2OBS;    // observed 2θ, degrees
  Arr1<REAL, kMaxLines> ERRD;      // error on d
  Arr1<REAL, kMaxLines> ERRQ;      // error on Q
  Arr1<INTEGER, kMaxLines> IERRQ;  // int(ECHEL·ERRQ(i))
  REAL ERR2TH = 0.0f;              // mean 2θ error, degrees
  REAL VOLSOL = 0.0f;              // volume ceiling; lowered by each reported solution
  REAL VOLMIN = 0.0f;              // volume range searched now
  REAL VOLMAX = 0.0f;
  REAL PAS0 = 0.5f;  // step of level 1
  REAL PAS1 = 0.25f, PAS2 = 0.125f, PAS3 = 0.0625f, PAS4 = 0.03125f, PAS5 = 0.015625f,
       PAS6 = 0.0078125f;                     // steps of levels 2 to 7: PAS0/2^n exactly
  REAL ECHEL = 1.0e8f;                        // scale between Q and integer Q
  REAL VMOLEC = 0.0f;                         // volume term of the formula unit (density input)
  REAL ALAMB2 = 0.0f;                         // half the wavelength
  REAL RADDEG = 0.0f;                         // 180/π
  REAL DEGRAD = 0.0f;                         // π/180
  INTEGER NRAIES = 0;                         // number of observed lines N
  INTEGER KDENS = 1;                          // 1 no density data, 2 density data
  INTEGER IZ = 0;                             // formula units of the density-driven volume range
  Arr2<REAL, kMaxLines, kCandidateSlots> QC;  // candidate Q; -1.0 marks a free slot
  Arr2<REAL, kMaxLines, kCandidateSlots> H;   // candidate Miller indices, held as reals
  Arr2<REAL, kMaxLines, kCandidateSlots> K;
  Arr2<REAL, kMaxLines, kCandidateSlots> L;
  REAL A = 0.0f, B = 0.0f, C = 0.0f;  // cell handed to the refinement; last cell found
  REAL BETA = 0.0f;                   // its angle, degrees
  REAL ALPHA = 90.0f, GAMMA = 90.0f;  // the other two angles of a triclinic cell, degrees
  // Lines that a box, and a cell handed over, may leave without any reflection that reaches
  // them (a foreign phase, an internal standard). 0 in the classic program, which indexes
  // every line; the front end sets it, 0 to 3.
  INTEGER max_unindexed = 0;
  // The triclinic cell handed over as its reciprocal metric, Å⁻²: A*, B*, C* = a*², b*², c*²
  // and D, E, F = 2b*c* cos α*, 2a*c* cos β*, 2a*b* cos γ*, so that
  // Q(hkl) = h²A* + k²B* + l²C* + klD + hlE + hkF (what a refinement would fit).
  Arr1<REAL, 6> GSTAR;
};

}  // namespace gridex
