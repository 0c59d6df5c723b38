// The solution as data, and the solution report: every cell that AFFPAR receives ends in one
// or two reports in the results listing and one or two records of the summary file.
//
// Arithmetic as in the refinement: each formula in double, rounded to REAL where stored; the
// sums SOMQ and SOM2T are REAL running sums; square root, arcsine, sine, cosine and tangent
// are the single-precision functions.
//
// Figures that have no finite value (a mean deviation of zero makes M or F infinite; a
// candidate with Qc <= 0 has no DCAL, one with √Qc·ALAMB2 > 1 no 2θ) are handed to the writer
// as +infinity, which fills the field with asterisks, as for any value too large for it.

#include <cmath>
#include <cstdint>
#include <span>

#include "records/layout.hpp"
#include "records/writer.hpp"
#include "refine/report.hpp"

namespace gridex {
namespace {

constexpr REAL kNoValue = HUGE_VALF;  // printed as asterisks

// a/b, or "too large" when b is zero: only used where a zero divisor means a perfect fit or
// an undefined figure, never a negative one.
REAL quotient(double a, double b) noexcept {
  return b == 0.0 ? kNoValue : rf(a / b);
}

// The metric terms of the Q formula.
struct Metric {
  REAL RA2 = 0.0f, RB2 = 0.0f, RC2 = 0.0f, RAC = 0.0f;
};

void write_heading(RecordSink& listing, CrystalSystem system, const Cell4& PANC, REAL V) {
  static const Layout cubic(
      "//20X, 'S Y S T E M E   C U B I Q U E'//6X, 'PARAMETRE DIRECT ', 17X, 'A=', F9.5, 10X, "
      "'VOLUME=', F9.3");
  static const Layout tetragonal(
      "//20X, 'S Y S T E M E   T E T R A G O N A L'//6X, 'PARAMETRES DIRECTS ', 15X, 'A=', F9.5, "
      "5X, 'C=', F9.5, 10X, 'VOLUME=', F9.3");
  // The only heading that ends with an empty record.
  static const Layout hexagonal(
      "//20X, 'S Y S T E M E   H E X A G O N A L'//6X, 'PARAMETRES DIRECTS ', 15X, 'A=', F9.5, "
      "5X, 'C=', F9.5, 10X, 'VOLUME=', F9.3/");
  static const Layout orthorhombic(
      "//20X, 'S Y S T E M E   O R T H O R H O M B I Q U E'//6X, 'PARAMETRES DIRECTS ', 15X, "
      "'A=', F9.5, 5X, 'B=', F9.5, 5X, 'C=', F9.5, 10X, 'VOLUME=', F9.3");
  static const Layout monoclinic(
      "//20X, 'S Y S T E M E   M O N O C L I N I Q U E'//6X, 'PARAMETRES DIRECTS ', 15X, 'A=', "
      "F9.5, 5X, 'B=', F9.5, 5X, 'C=', F9.5, 5X, 'BETA=', F7.3, 10X, 'VOLUME=', F9.3");
  switch (system) {
    case CrystalSystem::Cubic:
      write(listing, cubic, {PANC(1), V});
      break;
    case CrystalSystem::Tetragonal:
      write(listing, tetragonal, {PANC(1), PANC(3), V});
      break;
    case CrystalSystem::Hexagonal:
      write(listing, hexagonal, {PANC(1), PANC(3), V});
      break;
    case CrystalSystem::Orthorhombic:
      write(listing, orthorhombic, {PANC(1), PANC(2), PANC(3), V});
      break;
    case CrystalSystem::Monoclinic:
    case CrystalSystem::Triclinic:
      write(listing, monoclinic, {PANC(1), PANC(2), PANC(3), PANC(4), V});
      break;
  }
}

// The fields fall under the heading's values; a list shorter than the layout ends the record
// after its last value, so that only the four-value (monoclinic) record is followed by the
// empty record of the closing slash.
void write_deviations(RecordSink& listing, const SystemTraits& sys, INTEGER NPARAM,
                      const Cell4& ECT) {
  static const Layout layout("10X, 'ECARTS-TYPES', 20X, 3(F9.5, 7X), 3X, F7.3/");
  if (sys.deviations_a_c) {
    write(listing, layout, {ECT(1), ECT(3)});
    return;
  }
  const Item all[4] = {ECT(1), ECT(2), ECT(3), ECT(4)};
  const int count = NPARAM < 1 ? 1 : (NPARAM > 4 ? 4 : NPARAM);
  write(listing, layout, std::span<const Item>(all, static_cast<std::size_t>(count)));
}

// What one observed line adds to the mean deviations: the smallest |ΔQ| among its candidates
// and the |Δ2θ| of that candidate (the first of equal ones).
struct LineDeviation {
  REAL dq = 100.0f;     // Å⁻²; the starting value of the search for the best candidate
  REAL d2t = kNoValue;  // stays "no value" only if no candidate comes below 100 Å⁻²
};

// One observed line: its candidates recalculated with the cell of the report, the first and
// each further one up to the first free slot.
LineDeviation compute_line(const SearchState& S, int i, QForm form, const Metric& g,
                           LineRow& row) noexcept {
  LineDeviation best;
  row.DOBS = S.DOBS(i);
  row.ERRD = S.ERRD(i);
  row.QOBS = S.QOBS(i);
  row.TH2OBS = S.TH2OBS(i);
  row.count = 0;
  for (int j = 1; j <= kCandidateSlots; ++j) {
    if (j > 1 && !(S.QC(i, j) >= 0.0f)) break;  // the first free slot ends the list
    const double h = dbl(S.H(i, j)), k = dbl(S.K(i, j)), l = dbl(S.L(i, j));
    REAL Qc = rf(h * h * dbl(g.RA2) + k * k * dbl(g.RB2) + l * l * dbl(g.RC2));
    if (form == QForm::Hexagonal) Qc = rf(dbl(Qc) + h * k * dbl(g.RA2));
    if (form == QForm::Monoclinic) Qc = rf(dbl(Qc) + h * l * dbl(g.RAC));
    const REAL dq = std::fabs(rf(dbl(S.QOBS(i)) - dbl(Qc)));

    REAL DCAL = kNoValue, dd = kNoValue, TH2CAL = kNoValue, d2t = kNoValue;
    if (Qc > 0.0f) {
      const REAL root = fsqrt(dbl(Qc));
      DCAL = rf(1.0 / dbl(root));
      dd = rf(dbl(S.DOBS(i)) - dbl(DCAL));
      const REAL sine = rf(dbl(root) * dbl(S.ALAMB2));
      if (sine <= 1.0f) {
        TH2CAL = rf(2.0 * dbl(S.RADDEG) * dbl(fasin(dbl(sine))));
        d2t = rf(dbl(S.TH2OBS(i)) - dbl(TH2CAL));
      }
    }
    row.cand[static_cast<std::size_t>(row.count++)] = {S.H(i, j), S.K(i, j), S.L(i, j), DCAL,
                                                       dd,        Qc,        TH2CAL,    d2t};
    if (dq < best.dq) {
      best.dq = dq;
      best.d2t = std::fabs(d2t);
    }
  }
  return best;
}

// Steps common to the refined and the unrefined report, from the heading to the summary
// record. ECT is null for the unrefined cell (no standard deviations).
void compute_report(const SearchState& S, CrystalSystem system, INTEGER NPARAM, INTEGER NCALC,
                    const Cell4& PANC, const Metric& g, const Cell4* ECT,
                    SolutionReport& r) noexcept {
  const SystemTraits& sys = traits(system);
  r.refined = ECT != nullptr;
  r.PANC = PANC;
  if (ECT != nullptr) r.ECT = *ECT;
  r.NPARAM = NPARAM;
  r.V = rf(dbl(PANC(1)) * dbl(PANC(2)) * dbl(PANC(3)) * dbl(fsin(dbl(PANC(4)) * dbl(S.DEGRAD))));
  REAL SOMQ = 0.0f, SOM2T = 0.0f;
  for (int i = 1; i <= S.NRAIES; ++i) {
    const LineDeviation dev =
        compute_line(S, i, sys.form, g, r.lines[static_cast<std::size_t>(i - 1)]);
    SOMQ = rf(dbl(SOMQ) + dbl(dev.dq));
    SOM2T = rf(dbl(SOM2T) + dbl(dev.d2t));
  }
  const INTEGER N = S.NRAIES;
  r.N = N;
  r.NCALC = NCALC;
  r.meanq = rf(dbl(SOMQ) / N);
  r.mean2t = rf(dbl(SOM2T) / N);
  r.ERR2TH = S.ERR2TH;

  // M uses the Q of the last observed line; F the mean 2θ deviation. A mean deviation of
  // zero is a perfect fit: the figure is infinite.
  r.M = quotient(dbl(S.QOBS(N)), 2.0 * NCALC * dbl(r.meanq));
  r.F = quotient(N, static_cast<double>(NCALC) * dbl(r.mean2t));
  r.CREDIT = kNoValue;  // undefined without a 2θ error
  if (S.ERR2TH != 0.0f) {
    r.CREDIT = rf(100.0 * (1.0 - NCALC * dbl(r.mean2t) * dbl(r.mean2t) /
                                     (2.0 * N * dbl(S.ERR2TH) * dbl(S.ERR2TH))));
    if (!(r.CREDIT > 0.1f)) r.CREDIT = 0.0f;  // also catches 0·∞ when nothing was calculated
  }

  // Summary cell: the angles the system reports, the tied edges from the first.
  r.a = PANC(1);
  r.b = sys.equal_ab ? PANC(1) : PANC(2);
  r.c = sys.equal_bc ? PANC(1) : PANC(3);
  r.alpha = 90.0f;
  r.beta = sys.reports_beta ? PANC(4) : 90.0f;
  r.gamma = sys.reports_gamma_120 ? 120.0f : 90.0f;
}

// The refined cell's report and its acceptance test.
bool compute_refined(const SearchState& S, CrystalSystem system, INTEGER NPARAM, INTEGER NCALC,
                     const Fit& fit, SolutionReport& r) noexcept {
  const Cell4& E = fit.CELENT;
  Metric g;
  g.RA2 = rf(dbl(E(1)) * dbl(E(1)));
  g.RB2 = rf(dbl(E(2)) * dbl(E(2)));
  g.RC2 = rf(dbl(E(3)) * dbl(E(3)));
  g.RAC = rf(2.0 * dbl(E(3)) * dbl(E(1)) * dbl(fcos(dbl(E(4)) * dbl(S.DEGRAD))));
  compute_report(S, system, NPARAM, NCALC, fit.PANC, g, &fit.ECT, r);

  // Reference figures: those of a solution whose every line deviates by the mean experimental
  // error. Without a 2θ error (or without calculated lines) they are undefined and the test
  // passes: a perfect fit is no reason to reject.
  const INTEGER N = S.NRAIES;
  const double denom = 2.0 * dbl(S.ERR2TH) * NCALC;
  if (denom == 0.0) return true;
  const REAL MREF = rf(dbl(ftan(dbl(S.TH2OBS(N)) / 2.0 * dbl(S.DEGRAD))) / denom);
  const REAL FREF = rf(2.0 * N / denom);
  return r.M >= MREF && r.F >= FREF;
}

// The cell as handed over, with no standard deviations.
void compute_unrefined(const SearchState& S, CrystalSystem system, INTEGER NCALC,
                       SolutionReport& r) noexcept {
  const double DEGRAD = dbl(S.DEGRAD);
  Cell4 PANC{{S.A, S.B, S.C, S.BETA}};
  Metric g;
  if (traits(system).form == QForm::Hexagonal) {
    // The hexagonal cell with its 120° angle: Q = a*²·(h² + k² + hk) + c*²·l².
    PANC(2) = S.A;
    PANC(4) = 120.0f;
    const REAL s = fsin(120.0 * DEGRAD);
    const REAL s2 = rf(dbl(s) * dbl(s));
    g.RA2 = rf(1.0 / (dbl(S.A) * dbl(S.A) * dbl(s2)));
    g.RB2 = g.RA2;
    g.RC2 = rf(1.0 / (dbl(S.C) * dbl(S.C)));
  } else {
    const REAL s = fsin(dbl(S.BETA) * DEGRAD);
    const REAL s2 = rf(dbl(s) * dbl(s));
    g.RA2 = rf(1.0 / (dbl(S.A) * dbl(S.A) * dbl(s2)));
    g.RB2 = rf(1.0 / (dbl(S.B) * dbl(S.B)));
    g.RC2 = rf(1.0 / (dbl(S.C) * dbl(S.C) * dbl(s2)));
    g.RAC = rf(2.0 * dbl(fcos(dbl(S.BETA) * DEGRAD)) / -(dbl(S.A) * dbl(S.C) * dbl(s2)));
  }
  compute_report(S, system, 0, NCALC, PANC, g, nullptr, r);
}

void write_report(const Solution& sol, const SolutionReport& r, ReportOutputs& out) {
  static const Layout rejected("10X, 'SOLUTION NON AFFINE'/");
  static const Layout units("/6X, 'NOMBRE DE MOTIFS PAR MAILLE', 7X, 'Z=', I3/");
  static const Layout columns(
      "/6X, 'H', 4X, 'K', 4X, 'L', 11X, 'DOBS', 6X, 'DCAL', 3X, 'DOBS-DCAL', 2X, 'EPSILON', 8X, "
      "'QOBS', 6X, 'QCAL', 6X, '2TH.OBS', 2X, '2TH.CAL', 3X, 'DIF.2TH'/");
  static const Layout full("3X, 3(F5.0), 5X, 4(F10.5), 3X, 2(F10.5), 3X, 3(F9.3)");
  // 15X, 23X and 12X are the widths of the observed fields left blank.
  static const Layout further("3X, 3(F5.0), 15X, 2(F10.5), 23X, F10.5, 12X, 2(F9.3)");
  static const Layout counts(
      "//10X, '* NOMBRE DE RAIES'/15X, '.- INTRODUITES =', I3/15X, '.- CALCULEES =', I5");
  static const Layout means(
      "//10X, '* ECARTS MOYENS'/25X, '<Q> =', E10.4/19X, '<2-THETA> =', E10.4/10X, "
      "'ERREUR MAX. TOLERE =', E10.4");
  static const Layout merit(
      "//10X, '* FIGURES DE MERITE'/17X, '1.- M(', I3, ') =', F7.1, 25X, '(REF. 4)'/17X, "
      "'2.- F(', I3, ') =', F7.1, '(', F6.4, ',', I4, ')', 12X, '(REF. 5)'/17X, "
      "'3.- CREDIT =', F7.1, ' POUR CENT'/");
  static const Layout summary("' ', 6F9.4, F10.2, F6.1, I6");

  if (!r.refined) write(out.listing, rejected);
  write_heading(out.listing, sol.system, r.PANC, r.V);
  if (r.refined) write_deviations(out.listing, traits(sol.system), r.NPARAM, r.ECT);
  if (sol.has_density) write(out.listing, units, {sol.IZ});
  write(out.listing, columns);
  for (int i = 0; i < r.N; ++i) {
    const LineRow& row = r.lines[static_cast<std::size_t>(i)];
    for (int j = 0; j < row.count; ++j) {
      const CandidateRow& c = row.cand[static_cast<std::size_t>(j)];
      if (j == 0) {
        write(out.listing, full,
              {c.H, c.K, c.L, row.DOBS, c.DCAL, c.dd, row.ERRD, row.QOBS, c.Qc, row.TH2OBS,
               c.TH2CAL, c.d2t});
      } else {
        write(out.listing, further, {c.H, c.K, c.L, c.DCAL, c.dd, c.Qc, c.TH2CAL, c.d2t});
      }
    }
  }
  write(out.listing, counts, {r.N, r.NCALC});
  write(out.listing, means, {r.meanq, r.mean2t, r.ERR2TH});
  write(out.listing, merit, {r.N, r.M, r.N, r.F, r.mean2t, r.NCALC, r.CREDIT});
  write(out.summary, summary, {r.a, r.b, r.c, r.alpha, r.beta, r.gamma, r.V, r.M, r.N});
}

}  // namespace

Solution evaluate(const CellCandidate& cell) noexcept {
  const SearchState& S = cell.lines;
  Solution sol;
  sol.system = cell.system;
  sol.has_density = S.KDENS != 1;
  sol.IZ = S.IZ;
  sol.fit = refine_cell(S, cell.system, cell.NPARAM);
  switch (sol.fit.outcome) {
    case FitOutcome::SingularNormal:
      return sol;  // no solution from this cell
    case FitOutcome::TooFewLines:
    case FitOutcome::NoConvergence:
      compute_unrefined(S, cell.system, cell.NCALC, sol.reports[0]);
      sol.count = 1;
      return sol;
    case FitOutcome::Converged:
      break;
  }
  sol.accepted = compute_refined(S, cell.system, cell.NPARAM, cell.NCALC, sol.fit, sol.reports[0]);
  sol.count = 1;
  if (!sol.accepted) compute_unrefined(S, cell.system, cell.NCALC, sol.reports[sol.count++]);
  return sol;
}

std::optional<REAL> volume_ceiling(const Solution& s) noexcept {
  if (s.count == 0) return std::nullopt;
  return s.reports[static_cast<std::size_t>(s.count - 1)].V;
}

void write_solution(const Solution& s, ReportOutputs& out) {
  for (int n = 0; n < s.count; ++n) write_report(s, s.reports[static_cast<std::size_t>(n)], out);
}

}  // namespace gridex
