#pragma once
// The front end's input side: a plain peak list (one peak a line, as peak-search programs
// write them) or a classic input data file, read into the observed lines of the run, sorted
// by decreasing d, with lines closer than their errors merged; and the --wavelength values.
//
// Units: 2θ and its errors in degrees, d in Å, q = 1/d² in Å⁻², wavelength in Å. All
// arithmetic in double.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "control/input.hpp"  // for RunInput, read_input
#include "index/input_error.hpp"
#include "index/results.hpp"

namespace gridex::index {

constexpr double kCuKalpha1 = 1.5406;              // Å, the default wavelength
constexpr std::size_t kMaxInputBytes = 16u << 20;  // larger input files are refused
constexpr int kMaxPeaks = 10000;                   // peak lines of a list, before merging
constexpr int kDefaultSearchedLines = 20;
constexpr int kMinSearchedLines = 5;  // fewer give the searches nothing to test
constexpr int kMaxSearchedLines = kMaxLines;

struct PeakReadOptions {
  /// Column names of a list without a header line (two_theta, 2theta, 2-theta, tth, d, q,
  /// error, intensity, i, int; any case). Empty: the header line, else 2θ and, when a second
  /// column is there, intensity. A header that names other columns is refused.
  std::vector<std::string> columns;
  double wavelength = kCuKalpha1;      // Å; a classic file gives its own
  double default_error_2theta = 0.03;  // degrees, for a list without an error column
  /// Lines flagged searched (5 to 50). Empty: 20 of a peak list, every line of a classic file
  /// (its NRAIES says how many lines it wants searched).
  std::optional<int> lines;
};

struct PeakList {
  std::vector<PeakLine> lines;     // by decreasing d, numbered 1.., the first ones searched
  int read_lines = 0;              // peak lines of the file, before merging
  std::vector<std::string> notes;  // merges, in order of 2θ
  bool has_intensity = false;
  bool has_errors = false;          // the errors are the file's, not the default
  double wavelength = 0;            // Å, the one the lines were converted with
  std::string title;                // classic TITRE, or a list's first comment line
  std::optional<RunInput> classic;  // a classic file as read, with its limits and searches
};

/// Reads a --wavelength value: a number in Å (0 < λ < 10) or an anode name, any case,
/// optionally followed by Ka1 or Kα1 (Cu, Co, Mo, Cr, Fe, Ag give their Kα1 lines). Throws
/// InputError naming --wavelength otherwise; "Cu Ka" without the 1 is refused too.
double parse_wavelength(std::string_view text);

/// A --wavelength value as a profile reads it: an anode's name alone, or with Ka ("Cu",
/// "Cu Ka"), is its unstripped Kα1 + Kα2 doublet (Kα1, Kα2 in Å); nothing for a number or an
/// anode's Ka1 (a monochromatic beam: parse_wavelength). Throws as parse_wavelength.
std::optional<std::pair<double, double>> anode_doublet(std::string_view text);

/// A peak found in a profile, as the search takes it.
struct PeakPosition {
  double two_theta = 0, error = 0, intensity = 0;  // degrees, degrees, relative
};

/// The peaks found in a profile as a peak list: sorted, merged and flagged as read_peaks does
/// for the lines of a file (merge notes name them "peaks" by their rank in 2θ).
PeakList peak_list_of(std::string_view file_name, const std::vector<PeakPosition>& peaks,
                      double wavelength, const PeakReadOptions& options);

/// Whether bytes are laid out as a classic input data file rather than a peak list: records 2
/// to 4 read as the control (7I2), limits (7F10.2) and experiment (4F10.5) records, with the
/// line count and the kind of value written, no blank inside a number of records 3 and 4, and
/// a decimal point in records 3 and 4 together. A peak list's second line holds a decimal
/// point, a separator other than blanks, a name or a comment, or is blank, and fails the
/// control record; a list of integers fails at its third and fourth lines unless they are
/// laid out in fixed columns of 10. The line records are not looked at: a classic file with
/// a bad line is still recognised, so that its diagnostic is the classic reader's.
bool looks_like_classic_input(std::string_view bytes) noexcept;

/// Reads a peak list or, when looks_like_classic_input, a classic input data file (checked
/// by read_input; then the wavelength is the file's, options.wavelength and columns are not
/// used). Sorts the lines by increasing 2θ and merges neighbours closer than the larger of
/// their errors (see peaks.cpp), numbers them and flags the searched ones. Throws InputError
/// on any refusal; returns nothing partial.
PeakList read_peaks(std::string_view file_name, std::string_view bytes,
                    const PeakReadOptions& options);

}  // namespace gridex::index
