// AFFPAR, the weighted least-squares refinement of a handed-over cell, and PASAJE, the
// conversion between a direct and a reciprocal cell.
//
// All five systems are refined in one frame, the monoclinic cell with b unique, on the
// reciprocal parameters (a*, b*, c*, beta*):
//   Q = (h·a*)² + (k·b*)² + (l·c*)² + 2·(h·a*)·(l·c*)·cos beta*.
// Higher symmetry ties parameters together (tied ones carry equal corrections) and holds beta*
// fixed; the hexagonal cell enters as (a, c, a, 120°) with k and l exchanged.
//
// Arithmetic: each formula is evaluated in double and rounded to REAL where its result is
// stored; the running sums kept in REAL variables (the normal matrix AN, the corrections DCOR,
// the sums of the inversion and of the standard deviations) are rounded after every term;
// sine, cosine and square root are the single-precision functions. The order of every sum is
// the order of its index.

#include <cmath>
#include <utility>

#include "refine/affpar.hpp"
#include "refine/lsq.hpp"
#include "refine/report.hpp"
#include "refine/solution.hpp"

namespace gridex {
namespace {

// Convergence thresholds on the direct parameters: Å on the lengths, degrees on the angle.
constexpr Arr1<REAL, 4> kSEUIL{{1.0e-4f, 1.0e-4f, 1.0e-4f, 1.0e-3f}};

// Factors of the finite-difference Jacobian. Their single-precision product differs from 1 by
// about 7e-8, so the parameter that was moved does not come back exactly; kept as it is, since
// the report is computed from the drifted reciprocal cell.
constexpr REAL kUp = 1.001f;
constexpr REAL kDown = 0.999001f;
constexpr REAL kDeltaAngle = 0.01f;  // degrees

bool finite4(const Arr1<REAL, 4>& x) noexcept {
  for (int i = 1; i <= 4; ++i) {
    if (!std::isfinite(x(i))) return false;
  }
  return true;
}

}  // namespace

void PASAJE(const Cell4& CELENT, Cell4& CELSOR, REAL DEGRAD) noexcept {
  const Cell4& E = CELENT;
  const REAL s = fsin(dbl(E(4)) * dbl(DEGRAD));
  const REAL U = rf(1.0 / (dbl(E(1)) * dbl(E(2)) * dbl(E(3)) * dbl(s)));  // 1/V for a direct cell
  CELSOR(1) = rf(dbl(E(2)) * dbl(E(3)) * dbl(U));
  CELSOR(2) = rf(dbl(E(3)) * dbl(E(1)) * dbl(U) * dbl(s));
  CELSOR(3) = rf(dbl(E(1)) * dbl(E(2)) * dbl(U));
  CELSOR(4) = rf(180.0 - dbl(E(4)));
}

bool invert_normal(NormalMatrix& AN) noexcept {
  // Cholesky AN = UᵀU, then U⁻¹, then U⁻¹·U⁻ᵀ, all in the 4×4 block. A pivot that is not
  // strictly positive (NaN included) means a free parameter that no fitted line determines.
  auto bad_pivot = [](REAL p) noexcept { return !(p > 0.0f); };

  for (int i = 2; i <= 4; ++i) {
    for (int m = 1; m < i; ++m) AN(i, m) = 0.0f;
  }
  if (bad_pivot(AN(1, 1))) return false;
  AN(1, 1) = rf(1.0 / dbl(fsqrt(dbl(AN(1, 1)))));
  for (int j = 2; j <= 4; ++j) AN(1, j) = rf(dbl(AN(1, j)) * dbl(AN(1, 1)));

  for (int j = 2; j <= 4; ++j) {
    for (int k = 1; k < j; ++k) {
      AN(j, j) = rf(dbl(AN(j, j)) - dbl(AN(k, j)) * dbl(AN(k, j)));
      if (bad_pivot(AN(j, j))) return false;
    }
    AN(j, j) = rf(1.0 / dbl(fsqrt(dbl(AN(j, j)))));
    // Strict lower triangle: the inverse factor, transposed.
    for (int m = 1; m < j; ++m) {
      REAL t = AN(j, m);
      for (int l = m; l < j; ++l) t = rf(dbl(t) - dbl(AN(l, j)) * dbl(AN(l, m)));
      AN(j, m) = rf(dbl(t) * dbl(AN(j, j)));
    }
    // Strict upper triangle: the factor U.
    for (int i = j + 1; i <= 4; ++i) {
      REAL t = AN(j, i);
      for (int l = 1; l < j; ++l) t = rf(dbl(t) - dbl(AN(l, j)) * dbl(AN(l, i)));
      AN(j, i) = rf(dbl(t) * dbl(AN(j, j)));
    }
  }

  // Rows of the inverse, from the last up: row 4 directly, then row r from U·C = U⁻ᵀ.
  // The last term squares the diagonal, after it has scaled the rest of the row.
  for (int i = 1; i <= 4; ++i) AN(4, i) = rf(dbl(AN(4, i)) * dbl(AN(4, 4)));
  for (int r = 3; r >= 1; --r) {
    const REAL d = AN(r, r);
    for (int m = 1; m <= r; ++m) {
      REAL t = AN(r, m);
      for (int l = 4; l > r; --l) t = rf(dbl(t) - dbl(AN(r, l)) * dbl(AN(l, m)));
      AN(r, m) = rf(dbl(t) * dbl(d));
    }
  }
  for (int j = 2; j <= 4; ++j) {
    for (int m = 1; m < j; ++m) AN(m, j) = AN(j, m);
  }
  return true;
}

Fit refine_cell(const SearchState& S, CrystalSystem system, INTEGER NPARAM,
                INTEGER max_cycles) noexcept {
  const SystemTraits& sys = traits(system);
  const INTEGER ISYST = code(system);
  Fit fit;
  // Scratch of PASAJE: the cell it is given and the cell it returns.
  Cell4 CELENT, CELSOR;
  auto pasaje = [&] { PASAJE(CELENT, CELSOR, S.DEGRAD); };
  const Cell4 usual{{S.A, S.B, S.C, S.BETA}};

  // Lines with exactly one candidate (slot 1 taken, slot 2 free) enter the fit, with that
  // indexing fixed; a line left unindexed has none.
  Arr1<INTEGER, kMaxLines> IH, IK, IL;
  Arr1<REAL, kMaxLines> POND, QOA;
  INTEGER NAFF = 0;
  for (int i = 1; i <= S.NRAIES; ++i) {
    if (!(S.QC(i, 2) < 0.0f) || !(S.QC(i, 1) >= 0.0f)) continue;
    ++NAFF;
    IH(NAFF) = itrunc(dbl(S.H(i, 1)));
    IK(NAFF) = itrunc(dbl(S.K(i, 1)));
    IL(NAFF) = itrunc(dbl(S.L(i, 1)));
    POND(NAFF) = rf(2.0 / dbl(S.ERRQ(i)));
    QOA(NAFF) = S.QOBS(i);
  }
  fit.NAFF = NAFF;

  const REAL DLIB = static_cast<REAL>(NAFF - ISYST + 1);
  if (DLIB <= 0.0f) return fit;  // TooFewLines
  // The frame axes (the hexagonal cell enters as (a, c, a) at 120°, k and l exchanged).
  for (int j = 1; j <= 3; ++j) CELENT(j) = usual(sys.frame[static_cast<std::size_t>(j - 1)]);
  CELENT(4) = sys.fixed_angle_120 ? 120.0f : S.BETA;
  if (sys.frame[1] == 3) {
    for (int n = 1; n <= NAFF; ++n) std::swap(IK(n), IL(n));
  }
  if (NPARAM > NAFF) return fit;  // TooFewLines

  // Starting point: the working cell to reciprocal, and back, so that PANC is the direct cell
  // belonging to the reciprocal one that the cycles move.
  pasaje();
  CELENT = CELSOR;
  pasaje();
  Cell4 PANC = CELSOR;

  NormalMatrix AN;
  const double DEGRAD = dbl(S.DEGRAD);
  bool converged = false;
  while (!converged) {
    if (fit.cycles >= max_cycles) {
      fit.outcome = FitOutcome::NoConvergence;
      return fit;
    }
    ++fit.cycles;

    AN.fill(0.0f);
    const REAL cb = fcos(dbl(CELENT(4)) * DEGRAD);
    const REAL sb = fsin(dbl(CELENT(4)) * DEGRAD);
    for (int n = 1; n <= NAFF; ++n) {
      const double w = dbl(POND(n));
      const double h = IH(n), k = IK(n), l = IL(n);
      const REAL X = rf(h * dbl(CELENT(1)));
      const REAL Y = rf(k * dbl(CELENT(2)));
      const REAL Z = rf(l * dbl(CELENT(3)));
      Arr1<REAL, 5> DER;
      DER(1) = rf(2.0 * h * (dbl(Z) * dbl(cb) + dbl(X)) * w);  // ∂Q/∂a*, weighted
      DER(2) = rf(2.0 * k * dbl(Y) * w);
      DER(3) = rf(2.0 * l * (dbl(X) * dbl(cb) + dbl(Z)) * w);
      // ∂Q/∂beta* per degree, weighted, when the angle is free.
      DER(4) = sys.tie[3] == 4 ? rf(-2.0 * DEGRAD * dbl(X) * dbl(Z) * dbl(sb) * w) : 0.0f;
      // A tied parameter's derivative joins that of the one it follows (summed in double,
      // rounded once).
      for (int j = 1; j <= 3; ++j) {
        if (sys.tie[static_cast<std::size_t>(j - 1)] != j) continue;
        double sum = dbl(DER(j));
        bool tied = false;
        for (int t = j + 1; t <= 3; ++t) {
          if (sys.tie[static_cast<std::size_t>(t - 1)] == j) {
            sum += dbl(DER(t));
            tied = true;
          }
        }
        if (tied) DER(j) = rf(sum);
      }
      for (int t = 1; t <= 3; ++t) {
        if (sys.tie[static_cast<std::size_t>(t - 1)] != t) DER(t) = 0.0f;
      }
      const REAL Qc =
          rf(dbl(X) * dbl(X) + dbl(Y) * dbl(Y) + dbl(Z) * dbl(Z) + 2.0 * dbl(X) * dbl(Z) * dbl(cb));
      DER(5) = rf((dbl(QOA(n)) - dbl(Qc)) * w);
      for (int j = 1; j <= 5; ++j) {
        for (int m = j; m <= 5; ++m) AN(j, m) = rf(dbl(AN(j, m)) + dbl(DER(j)) * dbl(DER(m)));
      }
    }
    // Fixed and tied parameters: unit diagonal, zero elsewhere, hence zero corrections.
    for (int t = 1; t <= 4; ++t) {
      if (sys.tie[static_cast<std::size_t>(t - 1)] != t) AN(t, t) = 1.0f;
    }
    if (!invert_normal(AN)) {
      fit.outcome = FitOutcome::SingularNormal;
      return fit;
    }

    Arr1<REAL, 4> DCOR;
    for (int i = 1; i <= 4; ++i) {
      REAL t = 0.0f;
      for (int k = 1; k <= 4; ++k) t = rf(dbl(t) + dbl(AN(i, k)) * dbl(AN(k, 5)));
      DCOR(i) = t;
    }
    for (int t = 1; t <= 3; ++t) {
      const int m = sys.tie[static_cast<std::size_t>(t - 1)];
      if (m != t && m != 0) DCOR(t) = DCOR(m);
    }
    for (int i = 1; i <= 4; ++i) CELENT(i) = rf(dbl(CELENT(i)) + dbl(DCOR(i)));
    pasaje();
    // Converged when no direct parameter moved by more than its threshold (equal counts as
    // converged). A cell that is no longer finite has diverged: never "converged".
    converged = true;
    for (int i = 1; i <= 4; ++i) {
      const REAL delta = rf(dbl(CELSOR(i)) - dbl(PANC(i)));
      PANC(i) = CELSOR(i);
      if (!(std::fabs(delta) <= kSEUIL(i))) converged = false;
    }
    if (!finite4(CELENT) || !finite4(PANC)) {
      fit.outcome = FitOutcome::NoConvergence;
      return fit;
    }
  }

  // Standard deviations: the inverse C (now in AN) and AN(5, 5) are those of the last cycle,
  // formed before its correction. Jacobian of the direct cell on the reciprocal one by
  // finite differences around the converged point.
  Arr2<REAL, 4, 4> DJAC;
  for (int i = 1; i <= 3; ++i) {
    CELENT(i) = rf(dbl(CELENT(i)) * dbl(kUp));
    pasaje();
    CELENT(i) = rf(dbl(CELENT(i)) * dbl(kDown));
    for (int m = 1; m <= 4; ++m) {
      DJAC(i, m) = rf((dbl(CELSOR(m)) - dbl(PANC(m))) * 1000.0 / dbl(CELENT(i)));
    }
  }
  CELENT(4) = rf(dbl(CELENT(4)) + dbl(kDeltaAngle));
  pasaje();
  CELENT(4) = rf(dbl(CELENT(4)) - dbl(kDeltaAngle));
  for (int m = 1; m <= 4; ++m) DJAC(4, m) = rf((dbl(CELSOR(m)) - dbl(PANC(m))) * 100.0);

  // Rows of tied parameters join the row of the one they follow (rounded after each), and
  // the row of a fixed angle is zero.
  for (int m = 1; m <= 4; ++m) {
    for (int t = 2; t <= 3; ++t) {
      const int j = sys.tie[static_cast<std::size_t>(t - 1)];
      if (j == t || j == 0) continue;
      DJAC(j, m) = rf(dbl(DJAC(j, m)) + dbl(DJAC(t, m)));
      DJAC(t, m) = 0.0f;
    }
    if (sys.tie[3] != 4) DJAC(4, m) = 0.0f;
  }

  fit.SIG2 = rf(dbl(AN(5, 5)) / dbl(DLIB));
  Cell4 ECT;
  for (int m = 1; m <= 4; ++m) {
    REAL q = 0.0f;  // DJAC(., m)ᵀ · C · DJAC(., m)
    for (int i = 1; i <= 4; ++i) {
      REAL T = 0.0f;
      for (int k = 1; k <= 4; ++k) T = rf(dbl(T) + dbl(AN(i, k)) * dbl(DJAC(k, m)));
      q = rf(dbl(q) + dbl(DJAC(i, m)) * dbl(T));
    }
    const REAL var = rf(dbl(fit.SIG2) * dbl(q));
    // A variance below zero can only come from rounding in a near-singular inverse: no
    // meaningful figure, shown as a value too large for its field rather than as NaN.
    ECT(m) = var >= 0.0f ? fsqrt(dbl(var)) : HUGE_VALF;
  }

  // A tied parameter has the deviation of the one it follows; then back to the usual axes
  // (the hexagonal frame held (a, c, a)).
  for (int t = 2; t <= 3; ++t) {
    const int j = sys.tie[static_cast<std::size_t>(t - 1)];
    if (j != t && j != 0) ECT(t) = ECT(j);
  }
  if (sys.frame[1] == 3) {
    std::swap(ECT(2), ECT(3));
    std::swap(PANC(2), PANC(3));
    std::swap(CELENT(2), CELENT(3));
  }

  fit.outcome = FitOutcome::Converged;
  fit.PANC = PANC;
  fit.CELENT = CELENT;
  fit.ECT = ECT;
  return fit;
}

HandoverReply AFFPAR(const CellCandidate& cell, ReportOutputs& out) {
  const Solution sol = evaluate(cell);
  write_solution(sol, out);
  return {volume_ceiling(sol)};
}

}  // namespace gridex
