#pragma once
// The peak search of a measured profile: background, detection, Kα2, profile fit, and the
// rules that keep untrustworthy peaks out of the indexing. docs/peak-search.md gives the
// method and its references.
//
// Units: 2θ and widths in degrees, intensities in the profile's counts. All double.

#include "index/profile.hpp"
#include "index/results.hpp"

namespace gridex::index {

struct PeakSearchOptions {
  Radiation radiation;          // ka2 0: monochromatic
  double threshold = 3.0;       // detection: curvature significance, in standard deviations
  double min_significance = 2;  // a fitted peak's area over its standard deviation
  double min_height = 5;        // a fitted peak's height over the counts' deviation there
  double max_width = 2.5;       // a group's width over the profile's width curve
  double min_width = 0.4;       // below this, a spike rather than a diffraction peak
  // Degrees 2θ: what the instrument adds to every position and no fit can see (sample
  // displacement, asymmetry, the alignment), combined with each fit's own deviation.
  double systematic_error = 0.03;
};

/// Searches the profile for peaks and fits them. Deterministic, single-threaded; a profile
/// of 10,000 points takes a few tens of milliseconds.
PeakSearchReport search_peaks(const Profile& profile, const PeakSearchOptions& options);

}  // namespace gridex::index
