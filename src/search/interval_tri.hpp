#pragma once
// The triclinic interval test and its box: intervals of the six parameters of the reciprocal
// metric, and what follows from them for the search: whether the box meets the scanned
// domain, the range of the cell volume, the index limits. Pure functions; no allocation.
//
// The scanned domain is that of the Niggli-reduced reciprocal cell (Gruber's A B C ξ η ζ with
// ξ = D, η = E, ζ = F):
//   A <= B <= C,  |D| <= B,  |E| <= A,  |F| <= A,
//   D, E, F all > 0 (type I) or all <= 0 (type II, then also |D| + |E| + |F| <= A + B).
// Every lattice has one Niggli-reduced reciprocal cell, so every lattice has a setting in the
// domain (two at most, on its boundary). The bounds below are taken on the reduced cells of a
// box, which is all the search needs: a box is dropped only when it holds no reduced cell
// that could pass, and the reduced setting of a lattice is in some box of the scan.
//
// Two inequalities of reduced cells are used, with a*, b*, c* the reduced reciprocal vectors
// and a, b, c the direct cell dual to them:
//   - det G* >= A·B·C / 2. A, B, C of a reduced cell are the squared successive minima of the
//     lattice, whose product is at most γ₃³·det G* = 2·det G* (Hermite's constant γ₃³ = 2;
//     the face-centred cubic lattice reaches it). With Hadamard, A·B·C/2 <= det G* <= A·B·C.
//   - |a|² = (BC - D²/4)/det G* <= BC/det G* <= 2/A, and likewise |b|² <= 2/B, |c|² <= 2/C.
// Since h = v·a for the reciprocal vector v of (hkl), |h| <= |v|·|a| = sqrt(Q)·|a|: the index
// limits follow from bounds of |a|, |b|, |c| over the box.

#include <array>
#include <cstdint>

#include "search/interval.hpp"

namespace gridex {

/// Bounds of the reciprocal metric over a box, in 1e-8 Å⁻² (the unit of integer Q):
/// A = a*², B = b*², C = c*², D = 2b*c* cos α*, E = 2a*c* cos β*, F = 2a*b* cos γ*, so that
/// Q(hkl) = h²A + k²B + l²C + klD + hlE + hkF. lo[p] <= hi[p], p in the order A..F.
struct TriBounds {
  std::array<std::int64_t, 6> lo{}, hi{};
};

/// What bounds the scan besides the box itself, fixed for one search call.
struct TriFrame {
  std::int64_t A_min = 0;   // 1/edge_max², 1e-8 Å⁻²: d of (100) is at most the longest edge
  std::int64_t A_max = 0;   // the top of the window of the lowest line that must be indexed
  std::int64_t BC_max = 0;  // B, C at most: top of the last window (and 2/edge_min²)
  double edge_min2 = 0.0;   // shortest edge allowed, squared, Å²
  double VOLMIN = 0.0, VOLMAX = 0.0;  // Å³
  std::int64_t top5 = 0, topN = 0;    // tops of the windows of lines 5 and N
};

/// Smallest and largest cell volume over the reduced cells of a box, Å³, rounded outward;
/// hi is +inf when the bounds do not exclude a flat cell. With the bounds of det G* they come
/// from, in (1e-8 Å⁻²)³.
struct TriVolume {
  double lo = 0.0, hi = 0.0;
  double det_lo = 0.0, det_hi = 0.0;
};
TriVolume tri_volume(const TriBounds& g) noexcept;

/// Whether the box may hold a reduced cell within the frame: the domain above, the ranges of
/// A, B, C, the volume range and the shortest edge (the shortest lattice vector is at most the
/// shortest of a, b, c). False only when it holds none.
bool tri_admissible(const TriBounds& g, const TriFrame& f, const TriVolume& v) noexcept;

/// Index limits of a box (v its tri_volume): the largest |h|, |k|, |l| of a reflection with Q
/// up to the top of line 5 (H5, K5, L5) and of line N (HN, KN, LN), for every reduced cell of
/// the box with A >= A_min.
IndexLimits tri_limits(const TriBounds& g, const TriFrame& f, const TriVolume& v) noexcept;

/// Triclinic interval test. Reflections h = 0..H, k = -K..K, l = -L..L, one of each pair
/// ±(hkl): h > 0, or h = 0 and k > 0, or h = k = 0 and l > 0; stage 1 lines 1 to 5 with the
/// limits …5, stage 2 lines 6 to N with the limits …N. The range of Q over the box is exact:
/// each term takes the end of its parameter that makes it smallest (QL) or largest (QU).
/// Returns whether at most `max_unindexed` lines are reached by no reflection (stage 1 fails
/// as soon as more than that many of lines 1 to 5 are), with IND(i) = +1 for the lines found
/// reached and -1 for the others. A test that has reached every line stops there.
bool TRIHKL(const LineWindows& W, const IndexLimits& lim, const TriBounds& g, LineFlags& IND,
            INTEGER max_unindexed = 0) noexcept;

}  // namespace gridex
