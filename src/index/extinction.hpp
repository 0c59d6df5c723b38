#pragma once
// Space-group hints for a cell found: the extinction symbols its Bravais lattice allows
// (classes of space-group types with the same systematic absences, read from gemmi's tables
// in the cell's own basis), ranked by how well the observed lines agree with each. Peak
// positions only: the absences a symbol predicts are weighed against the lines observed and
// the reflections that fall where none was, never against intensities.
//
// Units as in results.hpp: 2θ in degrees.

#include <vector>

#include "index/results.hpp"

namespace gridex::index {

/// How much one piece of evidence weighs against a symbol, as the chance of seeing it if the
/// symbol were right. A line that only a forbidden reflection can index is nearly impossible
/// (an impurity line, or a line misplaced, that happens to fall on a forbidden reflection),
/// and weighs more than all the gaps a symbol may explain by chance (each about ln 2): at a
/// chance of 2 %, a symbol that forbids a dozen weak reflections a list left out beat the
/// true one at the price of an observed 001 (SnO, P 4/n m m, ranked below P n n c). An
/// allowed reflection of low angle with no line where it falls is common, since a peak list
/// leaves the weak lines out: its chance is estimated from the pattern itself (the share of
/// the lattice's isolated reflections that no line observes), within these bounds.
inline constexpr double kForbiddenLineChance = 1e-9;
inline constexpr double kMissedReflectionChanceMin = 0.1;
inline constexpr double kMissedReflectionChanceMax = 0.8;

/// The extinction candidates of a setting, best first: every class of space-group types of
/// its crystal system and centring (in the setting's basis, in each standard setting of the
/// tables: the orthorhombic axis permutations, the monoclinic cell choices with b unique, the
/// rhombohedral lattice on hexagonal axes), judged over the observed lines and the
/// reflections up to the last of them. `peaks` are the run's lines (their errors give the
/// windows), `wavelength` in Å. Empty for a setting without lines.
std::vector<ExtinctionCandidate> extinction_candidates(const Setting& setting,
                                                       const std::vector<PeakLine>& peaks,
                                                       double wavelength);

/// How far the hints go, in the words the console and the report show under them.
inline constexpr const char* kExtinctionCaveat =
    "Hints from peak positions only, no intensities: each symbol lists the space groups whose "
    "systematic absences agree with the lines. Weak lines missing from a peak list and "
    "overlapping reflections leave several symbols possible, and the space group itself takes "
    "intensities (a Le Bail or Pawley fit, a structure solution).";

/// What the score of a candidate says, for the console and the report.
inline constexpr const char* kExtinctionScoreRule =
    "Score: how much less likely the lines make a symbol than the first, as a natural "
    "logarithm (2.3 is ten times less likely; a line against a symbol adds about 21).";

/// How many candidates the console and the report show for the best lattice.
inline constexpr std::size_t kExtinctionShown = 3;

/// The candidates shown in full: at most this many per lattice, for the first
/// kExtinctionLattices lattices.
inline constexpr std::size_t kExtinctionCandidates = 8;
inline constexpr std::size_t kExtinctionLattices = 5;

}  // namespace gridex::index
