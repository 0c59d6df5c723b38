#pragma once
// Distinct lattices from the settings the searches hand over: each setting's Niggli-reduced
// primitive cell (with the centring its description chose), the Bravais type of that cell's
// metric with the conventional cell, and the grouping and ranking of settings into lattices.
// Double arithmetic throughout; gemmi reduces the cells and finds the two-fold axes.
//
// Units as in results.hpp: lengths Å, angles degrees, volumes Å³.

#include <vector>

#include "index/centring.hpp"
#include "index/results.hpp"

namespace gridex::index {

/// How far two cells of one lattice, or a cell and the nearest cell of higher symmetry, may
/// differ. Lengths are compared relatively, angles in degrees.
struct LatticeTolerance {
  double length = 1e-3;
  double angle = 0.115;
};

inline constexpr double kLengthToleranceFloor = 1e-3;  // below it, settings rounded
                                                       // differently would split
inline constexpr double kLengthToleranceCap = 1e-2;    // above it, distinct lattices merge
inline constexpr double kShownM20Fraction = 0.7;       // "indexes as well": M20 at least this
                                                       // share of the best of its lattice
inline constexpr int kMaxSupercellIndex = 8;

/// The tolerance the data allow. The relative d error of the searched line of highest angle,
/// cot θ · Δθ, is about the relative precision of the cell lengths refined from those lines;
/// two settings refined apart each carry it, so the length tolerance is twice that, kept
/// within [kLengthToleranceFloor, kLengthToleranceCap]. A relative length error ε turns the
/// angles of a reduced cell by up to about ε radians, hence angle = 2 · length in radians,
/// expressed in degrees. Lines without an error, or no searched line, give the floor.
LatticeTolerance tolerance_from_lines(const std::vector<PeakLine>& lines);

/// The Niggli-reduced primitive cell of `cell` taken with `centring` (R on hexagonal axes,
/// obverse).
Cell reduced_primitive_cell(const Cell& cell, char centring = 'P');

/// The Bravais type of highest symmetry whose metric conditions the primitive cell meets
/// within `tolerance`, with its conventional cell (the metric averaged over the lattice's
/// symmetry, so that equal lengths and right angles come out exactly). Conventions:
/// cubic and tetragonal as usual; hP and hR on hexagonal axes (hR obverse); oP, oI, oF with
/// a ≤ b ≤ c; oC with the centred face ab and a ≤ b; mP with b unique, a ≤ c, β ≥ 90°;
/// mC with b unique, C-centred, a the shortest vector of the centred face, c the shortest
/// completing the cell, β ≥ 90°; aP is the Niggli cell. Fills symbol, centring,
/// conventional, reduced and primitive_volume; the near type and note are left empty.
Bravais bravais_type(const Cell& primitive, const LatticeTolerance& tolerance);

/// Whether two primitive cells describe one lattice within `tolerance`: some basis of the
/// second lattice has the lengths and angles of the first's reduced cell. Robust to the
/// sign and order conventions in which Niggli cells near a boundary differ.
bool same_lattice(const Cell& primitive_a, const Cell& primitive_b,
                  const LatticeTolerance& tolerance);

/// n in 2..kMaxSupercellIndex when the lattice of `big` is a superlattice of index n of the
/// lattice of `small` (a supercell: every vector of big's lattice is one of small's), else 0.
/// The test: small's lattice holds three vectors with the lengths and angles of big's
/// reduced cell, spanning n times small's primitive volume.
int supercell_index(const Cell& big, const Cell& small, const LatticeTolerance& tolerance);

/// Groups settings into distinct lattices and ranks them.
///
/// Each setting gets its centring (from its lines) and reduced primitive cell. Settings are
/// taken in order of M20 (then fewer unindexed lines, then higher symmetry) and each joins
/// the first lattice whose best setting is the same lattice, or starts a new one. Shown
/// first (settings[0]) is the setting of highest crystal system among those that index as
/// well as the lattice's best: no more unindexed lines and M20 at least kShownM20Fraction of
/// its M20; the others follow in order. The Bravais type is that of the shown setting's
/// cell; when it is of higher symmetry within `tolerance` than within the errors of that
/// cell (three standard deviations; a quarter of the tolerance for a cell not refined), the
/// type within the errors is given, the higher one as near_symbol, and the note says which
/// the figures support. Lattices are ranked by M20 of the shown setting, then fewer
/// unindexed lines, then higher symmetry; a lattice whose cell is a supercell or subcell of
/// a better ranked one (supercell_index) is related to the best such: relation
/// "superlattice" when its own cell is the larger (a supercell, n times the volume),
/// "sublattice" when it is the smaller, relation_index n.
std::vector<Lattice> group_lattices(std::vector<Setting> settings,
                                    const LatticeTolerance& tolerance);

}  // namespace gridex::index
