#pragma once
// One indexing problem of the front end: the observed lines and every search limit, each with
// where it came from (given by the user, or derived from the data by a stated rule).

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "index/results.hpp"

namespace gridex::index {

/// What the user fixed; every unset value is derived from the data.
struct IndexOptions {
  std::optional<double> max_edge, min_edge, max_volume;  // Å, Å, Å³
  std::optional<double> beta_min, beta_max;              // degrees
  std::optional<std::vector<System>> systems;
  bool first_range = false;          // stop after the first volume range with a cell
  std::optional<int> max_unindexed;  // 0..3; fixes the strategy
  std::optional<double> zero_shift;  // degrees 2θ; fixes the strategy
  std::optional<double> formula_weight, density, density_error;  // g/mol, g/cm³, g/cm³
};

/// The finest 2θ error the zero-shift search slices for, degrees: finer than any instrument
/// measures, and a slice is a whole pass of the state (an error of 1e-6° made 200,000 slices
/// and exhausted memory; 1e-12° overflowed the count).
inline constexpr double kSliceErrorFloor = 0.002;

struct Problem {
  std::string input_file;
  std::string title;
  double wavelength = 0;        // Å
  std::vector<PeakLine> peaks;  // by decreasing d; the first ones searched
  int read_lines = 0;           // peak lines of the input before merging (0: as many as peaks)
  std::vector<std::string> notes;
  bool has_intensity = false;
  double max_edge = 0, min_edge = 0;    // max_edge: the largest of max_edge_of
  std::array<double, 6> max_edge_of{};  // Å, by System
  double max_edge_for(System s) const noexcept { return max_edge_of[index_of(s)]; }
  double max_volume = 0;                  // the largest of max_volume_of
  std::array<double, 6> max_volume_of{};  // Å³, by System
  double max_volume_for(System s) const noexcept { return max_volume_of[index_of(s)]; }
  double beta_min = 90, beta_max = 125;
  std::vector<System> systems;  // searched by the strict step, in this order
  // The default order of the systems: those above monoclinic first, monoclinic when none of
  // them convinces, triclinic when nothing convinces (false: every system given, at every
  // step of the strategy).
  bool triclinic_fallback = false;
  bool first_range = false;
  std::optional<int> max_unindexed;
  std::optional<double> zero_shift;
  std::optional<double> formula_weight, density, density_error;
  std::vector<RunSetting> settings;         // every limit in force, with its origin
  std::optional<PeakSearchReport> profile;  // the peak search, when the input was a profile
};

/// The searched lines: the first `searched` peaks.
int searched_lines(const Problem& p) noexcept;

/// Derives every unset limit from the lines (rules in the README and in problem.cpp), checks
/// the given ones, and lists them all as settings. Throws InputError on a refused option.
Problem make_problem(std::string input_file, std::string title, double wavelength,
                     std::vector<PeakLine> peaks, std::vector<std::string> notes,
                     bool has_intensity, const IndexOptions& options);

}  // namespace gridex::index
