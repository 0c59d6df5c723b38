#pragma once
// The least-squares part of AFFPAR, apart from its report: selection of the fitted lines,
// Gauss-Newton cycles on (a*, b*, c*, beta*) in the common monoclinic frame, the in-place
// inversion of the normal matrix and the standard deviations of the direct parameters.
// Internal to src/refine; exposed so that the maths can be tested without the writer.

#include <cstdint>

#include "search/search_state.hpp"
#include "search/system.hpp"

namespace gridex {

/// Refinement cycles allowed before a cell counts as not converging. Gauss-Newton from a cell
/// found by the searches settles in a handful of cycles; a refinement that is still moving
/// after this many is reported like one with too few lines.
constexpr INTEGER kMaxCycles = 50;

/// The augmented normal matrix: rows and columns 1-4 the reciprocal parameters, column 5 the
/// right-hand side, AN(5, 5) the weighted sum of squared residuals.
using NormalMatrix = Arr2<REAL, 5, 5>;

enum class FitOutcome : std::uint8_t {
  Converged,       // PANC, CELENT, ECT hold the refined cell in the usual axes
  TooFewLines,     // NAFF < ISYST or NAFF < NPARAM: report the unrefined cell
  NoConvergence,   // kMaxCycles reached, or the cell left the finite numbers: likewise
  SingularNormal,  // a pivot <= 0 in the inversion: abandon, write nothing
};

struct Fit {
  FitOutcome outcome = FitOutcome::TooFewLines;
  INTEGER NAFF = 0;    // lines taken into the fit
  INTEGER cycles = 0;  // refinement cycles made
  REAL SIG2 = 0.0f;    // variance factor AN(5, 5)/DLIB of the last cycle
  Cell4 PANC;          // direct cell (a, b, c, beta), Å and degrees
  Cell4 CELENT;        // reciprocal cell (a*, b*, c*, beta*), Å⁻¹ and degrees
  Cell4 ECT;           // sigma(a), sigma(b), sigma(c) in Å, sigma(beta) in degrees
};

/// Runs the refinement of the cell A, B, C, BETA of the state against the lines with exactly
/// one candidate; reads the state, never writes it. The hexagonal cell comes back as
/// (a, a, c, 120°). max_cycles is kMaxCycles except in tests of the bound.
Fit refine_cell(const SearchState& S, CrystalSystem system, INTEGER NPARAM,
                INTEGER max_cycles = kMaxCycles) noexcept;

/// Inverts in place the symmetric 4×4 block of AN, of which only the upper triangle is read,
/// by Cholesky factorisation. Column 5 and row 5 are not touched. Returns false, leaving the
/// block half-transformed, as soon as a pivot is <= 0 (or not a number), the first included.
[[nodiscard]] bool invert_normal(NormalMatrix& AN) noexcept;

}  // namespace gridex
