#pragma once
// Lattice centrings as the lines show them: which reflections a centring lets through (the
// one absence rule of the front end), which centring a cell's indexed lines obey, and which
// of a primitive and a centred judgement of one cell is kept.

#include <vector>

#include "index/results.hpp"

namespace gridex::index {

inline constexpr int kMinCentringLines = 6;  // unambiguous lines needed to declare a centring

/// Whether reflection hkl of a cell with `centring` can be observed: I h+k+l even; F h, k, l
/// all even or all odd; C h+k, A k+l, B h+l even; R -h+k+l ≡ 0 (obverse) or h-k+l ≡ 0
/// (reverse) mod 3, as the lines cannot tell the two apart; P (or any other letter) all.
bool centring_allows(char centring, int h, int k, int l) noexcept;

/// The centring (P A B C I F R) that every unambiguously indexed line of `lines` obeys.
/// Lines of multiplicity > 1 are left out (their hkl is only the nearest of several
/// candidates). With fewer than kMinCentringLines such lines, or none of the conditions met,
/// 'P'.
///
/// The indices of a line are one of those with its Q, and which one is arbitrary within
/// the Laue symmetry of the cell: so only conditions that symmetry keeps are tried, F, I
/// for cubic cells; F, I, C for tetragonal; R for hexagonal, which per line can only be
/// obverse or reverse (hkl and khl have one Q); F, I, C, A, B for the others, in that order
/// (F first: it implies C, A and B). 'R' then stands for both: the obverse and reverse
/// lattices of one hexagonal cell are related by the two-fold along c and have the same
/// metric.
char centring_from_lines(const std::vector<IndexedLine>& lines, System system);

/// Of a cell judged as primitive and the same cell judged with the centring its lines obey,
/// the one to keep: the centred judgement only when the reflections it allows leave no more
/// of the figures' lines unindexed (ambiguous lines included). A line that only a forbidden
/// reflection reaches shows the centring to be a coincidence of the absences of a glide or
/// screw axis.
bool centred_kept(const Setting& primitive, const Setting& centred) noexcept;

}  // namespace gridex::index
