#include "index/recorder.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <iterator>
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
      s.n = r.N;
      s.n_calc = r.NCALC;
      s.m_n = r.M;
      s.f_n = r.F;
      s.credit = r.CREDIT;
      s.classic_accepted = sol.accepted;
      // The classic figures take every line as indexed: with a line left unindexed they mean
      // nothing, and are given as no value.
      bool all_indexed = true;
      for (int i = 1; i <= S.NRAIES; ++i) all_indexed = all_indexed && S.QC(i, 1) >= 0.0f;
      if (!all_indexed) {
        s.m_n = s.f_n = s.credit = std::numeric_limits<double>::quiet_NaN();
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
    s.n = S.NRAIES;
    s.n_calc = cell.NCALC;
    ceiling = static_cast<REAL>(cell_volume(start));
  }
  return {ceiling};
}

HandoverReply Recorder::on_cell(const CellCandidate& cell) {
  HandedCell h;
  const HandoverReply reply = evaluate_cell(cell, vmin_, vmax_, h);
  keep(std::move(h));
  return reply;
}

HandoverReply CellBuffer::on_cell(const CellCandidate& cell) {
  HandedCell& h = cells.emplace_back();
  return evaluate_cell(cell, vmin_, vmax_, h);
}

// Memory stays bounded however many cells the searches hand over: past kKeep·2 settings,
// the kKeep best by M20 are kept, in the order they came. The rule needs every setting
// described (the final fit gives its M20), and the fits are most of the front end's work
// where cells are frequent. So the cells wait, undescribed (a few hundred bytes each), until
// complete(), which describes them on every thread and then applies the rule as each cell
// came: the same settings as if each had been described and the rule applied on its way in.
// Past kWaitingMost cells waiting, complete() comes at once.
constexpr std::size_t kWaitingMost = 8 * kKeep;
// complete() describes the waiting cells kKeep·2 at a time, and applies the rule to each
// batch before the next: the described settings hold their lines.
constexpr std::size_t kDescribedAtOnce = 2 * kKeep;

void Recorder::keep(HandedCell cell) {
  settings.push_back(std::move(cell.setting));
  starts_.push_back(cell.start);
  if (settings.size() - settled_ > kWaitingMost) complete();
}

void Recorder::describe_all(std::size_t from, std::size_t to, WorkerPool* workers) {
  // Each fit reads only its own setting and the lines: any split over the threads gives the
  // same settings.
  std::atomic<std::size_t> next{from};
  std::vector<std::exception_ptr> errors(static_cast<std::size_t>(threads_));
  std::atomic<std::size_t> helper{1};  // the error slot of the next thread that joins
  auto work = [&](std::size_t t) noexcept {
    try {
      for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < to;) {
        Setting& s = settings[i];
        describe(s.system, starts_[i - settled_], peaks_, options_, s);
      }
    } catch (...) {
      errors[t] = std::current_exception();
      next.store(to, std::memory_order_relaxed);
    }
  };
  const std::size_t n = std::min(static_cast<std::size_t>(threads_), to - from);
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
  for (const std::exception_ptr& e : errors) {
    if (e) std::rethrow_exception(e);
  }
}

void Recorder::complete(WorkerPool* workers) {
  while (settled_ < settings.size()) {
    const std::size_t to = std::min(settings.size(), settled_ + kDescribedAtOnce);
    describe_all(settled_, to, workers);
    // The rule, cell by cell: settings[0, settled_) already obey it.
    std::vector<Setting> kept(
        std::make_move_iterator(settings.begin()),
        std::make_move_iterator(settings.begin() + static_cast<std::ptrdiff_t>(settled_)));
    kept.reserve(2 * kKeep + 1);
    for (std::size_t i = settled_; i < to; ++i) {
      kept.push_back(std::move(settings[i]));
      if (kept.size() <= 2 * kKeep) continue;
      std::vector<std::size_t> order(kept.size());
      for (std::size_t j = 0; j < order.size(); ++j) order[j] = j;
      std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        return kept[x].M20_rank > kept[y].M20_rank;
      });
      order.resize(kKeep);
      std::sort(order.begin(), order.end());
      std::vector<Setting> best;
      best.reserve(2 * kKeep + 1);
      for (std::size_t j : order) best.push_back(std::move(kept[j]));
      kept = std::move(best);
    }
    starts_.erase(starts_.begin(), starts_.begin() + static_cast<std::ptrdiff_t>(to - settled_));
    for (std::size_t i = to; i < settings.size(); ++i) kept.push_back(std::move(settings[i]));
    settled_ = kept.size() - (settings.size() - to);
    settings = std::move(kept);
  }
}

}  // namespace gridex::index
