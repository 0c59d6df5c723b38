#pragma once
// A measured powder profile as the front end reads it: the instrument's file (through xylib
// for the formats it knows, our own small readers for Bruker BRML and the GSAS FXYE, ESD and
// STD layouts, and plain x-y text), told apart from a peak list by its content, with the
// radiation the file carries.
//
// Units: 2θ in degrees, intensities in counts (or the file's own scale), wavelengths in Å.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index/results.hpp"  // for Radiation

namespace gridex::index {

/// What the user says the input is (--profile, --peaks), or neither.
enum class InputKind { Guess, Profile, Peaks };

struct Profile {
  std::string format;                  // "plain x-y text", "Bruker BRML", ...
  std::vector<double> two_theta;       // degrees, strictly increasing
  std::vector<double> counts;          // as recorded
  std::vector<double> esd;             // the file's standard deviations, or empty
  std::string title;                   // the file's first comment or its sample name
  std::optional<Radiation> radiation;  // when the file says
  std::vector<std::string> notes;      // what the reader made of the file
};

/// The fewest points a profile is searched with.
constexpr int kMinProfilePoints = 20;

/// Whether text holds a profile rather than a peak list: at least 100 data lines whose first
/// column rises in steps that are nearly all equal (a peak list's lines are unevenly spaced,
/// and rarely more than a few hundred).
bool looks_like_profile_text(std::string_view bytes) noexcept;

/// Reads `bytes` as a profile when they are one (binary instrument files, XML, the GSAS
/// layouts, the text formats xylib recognises by their headers, and evenly stepped x-y text)
/// or when `kind` is Profile; returns nothing for a peak list (or when `kind` is Peaks).
/// Throws InputError, naming the file and the point, line or entry, when a profile cannot be
/// read or its points are unusable (fewer than kMinProfilePoints, 2θ not increasing, a value
/// that is not a finite number).
std::optional<Profile> read_profile(std::string_view file_name, std::string_view bytes,
                                    InputKind kind);

}  // namespace gridex::index
