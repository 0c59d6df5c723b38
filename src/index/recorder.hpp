#pragma once
// The front end's hand-over: every cell a search hands over is evaluated by the library (the
// classic refinement and figures), described against the observed lines (the final fit, the
// lines, the standard figures) and kept as a Setting; the search's ceiling is lowered by the
// classic rule, to the volume of the cell.

#include <vector>

#include "index/describe.hpp"
#include "index/results.hpp"
#include "search/handover.hpp"

namespace gridex::index {

class Recorder final : public Handover {
 public:
  Recorder(const std::vector<PeakLine>& peaks, const DescribeOptions& options) noexcept
      : peaks_(peaks), options_(options) {}

  HandoverReply AFFPAR(const CellCandidate& cell) override;

  /// The volume range of the searches that follow, recorded with what they find.
  void set_range(double vmin, double vmax) noexcept {
    vmin_ = vmin;
    vmax_ = vmax;
  }
  std::vector<Setting> settings;

 private:
  const std::vector<PeakLine>& peaks_;
  DescribeOptions options_;
  double vmin_ = 0, vmax_ = 0;
};

/// The system of the front end for a system of the library.
System system_of(CrystalSystem s) noexcept;

}  // namespace gridex::index
