#include "index/recorder.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>

#include "refine/solution.hpp"

namespace gridex::index {
namespace {
constexpr std::size_t kKeep = 1000;
}  // namespace

System system_of(CrystalSystem s) noexcept {
  switch (s) {
    case CrystalSystem::Cubic:
      return System::Cubic;
    case CrystalSystem::Tetragonal:
      return System::Tetragonal;
    case CrystalSystem::Hexagonal:
      return System::Hexagonal;
    case CrystalSystem::Orthorhombic:
      return System::Orthorhombic;
    case CrystalSystem::Monoclinic:
      return System::Monoclinic;
    case CrystalSystem::Triclinic:
      return System::Triclinic;
  }
  return System::Triclinic;
}

HandoverReply evaluate_cell(const CellCandidate& cell, double vmin, double vmax, HandedCell& out) {
  const SearchState& S = cell.lines;
  Setting& s = out.setting;
  s = Setting{};
  s.system = system_of(cell.system);
  s.volume_range_min = vmin;
  s.volume_range_max = vmax;
  if (S.KDENS != 1) s.Z = S.IZ;
  // The cell as handed over, in the usual axes.
  Cell& start = out.start;
  start = {S.A, S.B, S.C, 90, S.BETA, 90};
  switch (cell.system) {
    case CrystalSystem::Hexagonal:
      start = {S.A, S.A, S.C, 90, 90, 120};
      break;
    case CrystalSystem::Triclinic:
      start = {S.A, S.B, S.C, S.ALPHA, S.BETA, S.GAMMA};
      break;
    default:
      break;
  }
  std::optional<REAL> ceiling;
  if (cell.system != CrystalSystem::Triclinic) {
    // The classic refinement and figures, over the searched lines, and its ceiling.
    const Solution sol = evaluate(cell);
    ceiling = volume_ceiling(sol);
    if (sol.count > 0) {
      const SolutionReport& r = sol.reports[0];
      s.N = r.N;
      s.NCALC = r.NCALC;
      s.M_N = r.M;
      s.F_N = r.F;
      s.credit = r.CREDIT;
      s.classic_accepted = sol.accepted;
      // The classic figures take every line as indexed: with a line left unindexed they mean
      // nothing, and are given as no value.
      bool all_indexed = true;
      for (int i = 1; i <= S.NRAIES; ++i) all_indexed = all_indexed && S.QC(i, 1) >= 0.0f;
      if (!all_indexed) {
        s.M_N = s.F_N = s.credit = std::numeric_limits<double>::quiet_NaN();
        s.classic_accepted = false;
      }
      if (r.refined) {
        start.a = r.a;
        start.b = r.b;
        start.c = r.c;
        if (cell.system == CrystalSystem::Monoclinic) start.beta = r.beta;
      }
    }
  } else {
    s.N = S.NRAIES;
    s.NCALC = cell.NCALC;
    ceiling = static_cast<REAL>(cell_volume(start));
  }
  return {ceiling};
}

HandoverReply Recorder::AFFPAR(const CellCandidate& cell) {
  HandedCell h;
  const HandoverReply reply = evaluate_cell(cell, vmin_, vmax_, h);
  keep(std::move(h));
  return reply;
}

HandoverReply CellBuffer::AFFPAR(const CellCandidate& cell) {
  HandedCell& h = cells.emplace_back();
  return evaluate_cell(cell, vmin_, vmax_, h);
}

void Recorder::keep(HandedCell cell) {
  pending_.push_back({settings.size(), cell.start});
  settings.push_back(std::move(cell.setting));
  // Memory stays bounded however many cells the searches hand over: past kKeep·2, the kKeep
  // best by M20 are kept (in the order they came, so that the result does not depend on
  // when the pruning happened).
  if (settings.size() > 2 * kKeep) {
    complete();
    std::vector<std::size_t> order(settings.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
      return settings[x].M20_rank > settings[y].M20_rank;
    });
    order.resize(kKeep);
    std::sort(order.begin(), order.end());
    std::vector<Setting> kept;
    kept.reserve(kKeep);
    for (std::size_t i : order) kept.push_back(std::move(settings[i]));
    settings = std::move(kept);
  }
}

void Recorder::complete(WorkerPool* workers) {
  if (pending_.empty()) return;
  // Each fit reads only its own setting and the lines: any split over the threads gives the
  // same settings.
  std::atomic<std::size_t> next{0};
  std::vector<std::exception_ptr> errors(static_cast<std::size_t>(threads_));
  std::atomic<std::size_t> helper{1};  // the error slot of the next thread that joins
  auto work = [&](std::size_t t) noexcept {
    try {
      for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < pending_.size();) {
        const Pending& p = pending_[i];
        Setting& s = settings[p.setting];
        describe(s.system, p.start, peaks_, options_, s);
      }
    } catch (...) {
      errors[t] = std::current_exception();
      next.store(pending_.size(), std::memory_order_relaxed);
    }
  };
  const std::size_t n = std::min(static_cast<std::size_t>(threads_), pending_.size());
  if (workers != nullptr) {
    // The run's workers, already up: threads made for the fits took milliseconds to run.
    workers->start([&] {
      const std::size_t t = helper.fetch_add(1, std::memory_order_relaxed);
      if (t < errors.size()) work(t);
    });
    work(0);
    workers->finish();
  } else {
    std::vector<std::thread> helpers;
    helpers.reserve(n > 0 ? n - 1 : 0);
    // A thread the system refuses (no room for its stack under a memory limit) leaves its
    // share to the others: each fit is taken from the common count.
    try {
      for (std::size_t t = 1; t < n; ++t) helpers.emplace_back(work, t);
    } catch (const std::system_error&) {
    }
    work(0);
    for (std::thread& h : helpers) h.join();
  }
  pending_.clear();
  for (const std::exception_ptr& e : errors) {
    if (e) std::rethrow_exception(e);
  }
}

}  // namespace gridex::index
