#pragma once
// A cell handed over by a search, refined and judged: the solution as data. The classic
// program writes it as the French report (report.hpp) and lowers the volume ceiling by its
// rule; the front end keeps it. Nothing here writes or allocates.

#include <array>
#include <optional>

#include "refine/lsq.hpp"
#include "search/handover.hpp"
#include "search/search_state.hpp"

namespace gridex {

/// One candidate of an observed line, recalculated with the cell of the report. A value that
/// has no finite figure (no DCAL for Qc <= 0, no 2θ for √Qc·λ/2 > 1) is +infinity.
struct CandidateRow {
  REAL H = 0, K = 0, L = 0;
  REAL DCAL = 0, dd = 0;     // d calculated, DOBS - DCAL
  REAL Qc = 0;               // Q calculated
  REAL TH2CAL = 0, d2t = 0;  // 2θ calculated, TH2OBS - TH2CAL
};

/// One observed line of the report with its candidates, up to the first free slot (the first
/// is always there).
struct LineRow {
  REAL DOBS = 0, ERRD = 0, QOBS = 0, TH2OBS = 0;
  int count = 0;
  std::array<CandidateRow, kCandidateSlots> cand{};
};

/// One report of the listing: the refined cell, or the cell as handed over.
struct SolutionReport {
  bool refined = false;  // false: the unrefined cell, after "SOLUTION NON AFFINE"
  Cell4 PANC;            // a, b, c (Å) and β (degrees), in the usual axes
  Cell4 ECT;             // their standard deviations (refined only)
  INTEGER NPARAM = 0;    // free parameters of the fit (refined only)
  REAL V = 0;            // volume
  INTEGER N = 0, NCALC = 0;
  std::array<LineRow, kMaxLines> lines{};
  REAL meanq = 0, mean2t = 0;  // mean deviations <Q>, <2θ>
  REAL ERR2TH = 0;             // mean 2θ error of the lines
  REAL M = 0, F = 0, CREDIT = 0;
  // The summary record: the cell with its three angles.
  REAL a = 0, b = 0, c = 0, alpha = 90, beta = 90, gamma = 90;
};

/// Everything AFFPAR decides about one cell.
struct Solution {
  CrystalSystem system = CrystalSystem::Cubic;
  Fit fit;
  bool has_density = false;  // the reports show Z
  INTEGER IZ = 0;
  // In listing order: the refined report, then (when the fit did not converge or the refined
  // cell was rejected) the unrefined one. None after a singular fit.
  int count = 0;
  std::array<SolutionReport, 2> reports{};
  bool accepted = false;  // the refined cell passed the acceptance test (M >= MREF, F >= FREF)

  const SolutionReport* refined() const noexcept {
    return count > 0 && reports[0].refined ? &reports[0] : nullptr;
  }
};

/// Refines the candidate cell against its lines with exactly one candidate and computes its
/// reports and figures.
Solution evaluate(const CellCandidate& cell) noexcept;

/// The classic ceiling rule: VOLSOL becomes the volume of the report written last; a singular
/// fit leaves it as it is.
std::optional<REAL> volume_ceiling(const Solution& s) noexcept;

}  // namespace gridex
