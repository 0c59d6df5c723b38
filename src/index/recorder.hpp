#pragma once
// The front end's hand-over: every cell a search hands over is evaluated by the library (the
// classic refinement and figures) and kept as a Setting; the search's ceiling is lowered by
// the classic rule, to the volume of the cell. Each cell is described against the observed
// lines (the final fit, the lines, the standard figures) later, on every thread: the search
// waits for the hand-over, and on many threads the fits made there were a third of the work
// of the thread that replays the scan, which the others wait for.

#include <vector>

#include "index/describe.hpp"
#include "index/results.hpp"
#include "search/handover.hpp"
#include "search/pool.hpp"

namespace gridex::index {

/// A cell handed over, as the recorder keeps it: its setting (the classic figures over the
/// searched lines) and the cell its final fit starts from.
struct HandedCell {
  Setting setting;
  Cell start;
};

/// Evaluates a cell handed over by a search of the volume range [vmin, vmax] into `out`, and
/// gives the ceiling the search takes back. It depends on the cell alone: a search run on
/// another thread evaluates its cells with it, for a recorder to keep them later.
HandoverReply evaluate_cell(const CellCandidate& cell, double vmin, double vmax, HandedCell& out);

class Recorder final : public Handover {
 public:
  Recorder(const std::vector<PeakLine>& peaks, const DescribeOptions& options,
           int threads = 1) noexcept
      : peaks_(peaks), options_(options), threads_(threads > 1 ? threads : 1) {}

  HandoverReply on_cell(const CellCandidate& cell) override;
  /// Keeps a cell evaluated elsewhere, as on_cell would have kept it at this point.
  void keep(HandedCell cell);

  /// The volume range of the searches that follow, recorded with what they find.
  void set_range(double vmin, double vmax) noexcept {
    vmin_ = vmin;
    vmax_ = vmax;
  }
  /// Describes the cells handed over since the last call, on `workers` as well when given
  /// (their owner's, between its jobs), and keeps the best of them (see keep()). The settings
  /// are complete only after it.
  void complete(WorkerPool* workers = nullptr);
  /// Every cell kept, in the order they came; those after the first settled_ still to be
  /// described (and perhaps dropped) by complete().
  std::vector<Setting> settings;

 private:
  // Describes settings[from, to) on every thread.
  void describe_all(std::size_t from, std::size_t to, WorkerPool* workers);
  const std::vector<PeakLine>& peaks_;
  DescribeOptions options_;
  int threads_;
  double vmin_ = 0, vmax_ = 0;
  std::size_t settled_ = 0;   // settings described and kept by the rule
  std::vector<Cell> starts_;  // of settings[settled_, ...): the cells the final fits start from
};

/// A hand-over that evaluates the cells of one search call as the recorder does and holds
/// them, in the order they came, for a recorder to keep.
class CellBuffer final : public Handover {
 public:
  CellBuffer(double vmin, double vmax) noexcept : vmin_(vmin), vmax_(vmax) {}
  HandoverReply on_cell(const CellCandidate& cell) override;
  std::vector<HandedCell> cells;

 private:
  double vmin_, vmax_;
};

/// The system of the front end for a system of the library.
System system_of(CrystalSystem s) noexcept;

}  // namespace gridex::index
