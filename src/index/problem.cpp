#include "index/problem.hpp"

#include "index/strategy.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "index/input_error.hpp"
#include "index/text.hpp"

namespace gridex::index {
namespace {

constexpr double kVolumeCap = 4000.0;  // Å³, the largest derived volume bound
constexpr double kEdgeCap = 40.0;      // Å, the largest derived edge bound
constexpr double kCostlyEdge = 25.0;  // Å, the triclinic bound, and the monoclinic one up to 3·d1

// How many times larger than a primitive cell a centred cell of the system may be for the same
// count of reflections: its centring leaves 1/2 (I) or 1/4 (F) of them, and a rhombohedral
// lattice, searched in its hexagonal setting (three times the primitive volume), leaves 1/3 with
// a Laue class (-3m) of half the multiplicity of 6/mmm: 3/2. The orthorhombic and monoclinic
// bounds get none: the allowance of 6 N reflections was sized on C-centred cells (4.4 N), and
// every doubling of those searches' volume costs them about tenfold.
double centring_room(System s) noexcept {
  switch (s) {
    case System::Cubic:
      return 4;  // F
    case System::Tetragonal:
      return 2;  // I
    case System::Hexagonal:
      return 1.5;  // R, hexagonal setting
    default:
      return 1;
  }
}

void check_positive(const char* option, double v) {
  if (!(v > 0) || !std::isfinite(v)) {
    throw InputError(std::string("--") + option + ": expected a positive number, not " +
                     fixed(v, 4));
  }
}

// A given limit within what any crystal has, so that a slip (1e308, 0.000004) is refused
// rather than printed with hundreds of digits, or as 0.0000, and searched.
void check_within(const char* option, double v, double lo, double hi, const char* unit) {
  check_positive(option, v);
  if (v < lo || v > hi) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "--%s: expected %g to %g %s, not %g", option, lo, hi, unit, v);
    throw InputError(buf);
  }
}

}  // namespace

int searched_lines(const Problem& p) noexcept {
  int n = 0;
  for (const PeakLine& l : p.peaks) n += l.searched ? 1 : 0;
  return n;
}

Problem make_problem(std::string input_file, std::string title, double wavelength,
                     std::vector<PeakLine> peaks, std::vector<std::string> notes,
                     bool has_intensity, const IndexOptions& o) {
  Problem p;
  p.input_file = std::move(input_file);
  p.title = std::move(title);
  p.wavelength = wavelength;
  p.peaks = std::move(peaks);
  p.notes = std::move(notes);
  {
    int fine = 0;
    for (const PeakLine& l : p.peaks) fine += l.error_two_theta < kSliceErrorFloor ? 1 : 0;
    if (fine > 0) {
      char buf[200];
      std::snprintf(buf, sizeof buf,
                    "%d line%s a 2theta error below %.3f deg, finer than instruments measure: "
                    "the zero-shift search slices as if %s %.3f deg",
                    fine, fine == 1 ? " has" : "s have", kSliceErrorFloor,
                    fine == 1 ? "it were" : "they were", kSliceErrorFloor);
      p.notes.emplace_back(buf);
    }
  }
  p.has_intensity = has_intensity;
  const int N = searched_lines(p);
  if (N < 5)
    throw InputError(p.input_file + ": at least 5 lines are needed, " + std::to_string(N) +
                     " are searched");
  const double d1 = p.peaks.front().d;
  const double dN = p.peaks[static_cast<std::size_t>(N - 1)].d;
  auto add = [&](const char* name, std::string value, bool derived, std::string origin) {
    p.settings.push_back({name, std::move(value), derived, std::move(origin)});
  };
  add("wavelength", fixed(wavelength, 5) + " A", false, "given or the file's");
  add("lines", std::to_string(N) + " of " + std::to_string(p.peaks.size()), false,
      "the lowest-angle lines are searched");

  // Volume, for each system: a cell of volume V has about 2.09·V/(m·d_N³) distinct
  // reflections down to the N-th line, m the multiplicity of a general reflection in the
  // system's Laue class, over two (the table of the systems: 24 cubic ... 1 triclinic). A cell with
  // many more reflections than observed lines indexes anything; the true cells of the problems here
  // have at most 4.4 times N (a C-centred cell), and the bound allows 6 times N:
  // V <= 2.87·c·m·N·d_N³, c the room of the system's most centred lattice (centring_room)
  // (triclinic cells, whose reflections seldom coincide, 2.5 times N), rounded up to 50 Å³, at most
  // 4000 Å³. The literature's estimate of a triclinic cell, 0.60·N·d_N³, is the same rule with
  // about 1.3 times N.
  const double nd3 = N * dN * dN * dN;
  std::string per_system;
  for (const SystemFacts& f : kSystems) {
    const bool tri = f.system == System::Triclinic;
    const double v = tri ? 1.2 * nd3 : 2.87 * f.multiplicity * centring_room(f.system) * nd3;
    double& max = p.max_volume_of[index_of(f.system)];
    max = o.max_volume ? *o.max_volume : std::clamp(std::ceil(v / 50.0) * 50.0, 50.0, kVolumeCap);
    per_system += std::string(per_system.empty() ? "" : ", ") + f.name + " " + fixed(max, 0);
  }
  p.max_volume = *std::max_element(p.max_volume_of.begin(), p.max_volume_of.end());
  if (o.max_volume) {
    check_within("max-volume", *o.max_volume, 1, 1e6, "A^3");
    add("max-volume", fixed(p.max_volume, 1) + " A^3", false, "given, for every system");
  } else {
    add("max-volume", per_system + " A^3", true,
        "2.87 c m N dN^3 (m: 24 cubic ... 2 monoclinic; c: 4 cubic, 2 tetragonal, 1.5 "
        "hexagonal, else 1; 1.2 N dN^3 triclinic), at most 4000; "
        "N = " +
            std::to_string(N) + ", dN = " + fixed(dN, 4) + " A");
  }
  // Edges: the longest edge of a cell is seldom more than 4 times d1 (a C-centred cell whose
  // first line is 200 comes near it; a hexagonal c whose 00l are weak may pass it); at least
  // 8 Å, at most 40 Å (long-chain organics, layered phases, rhombohedral c). The monoclinic
  // search takes 4·d1 up to 25 Å only, and beyond it 3·d1: the long axes of its cells are the
  // first line's second order (00l with l odd absent), and a bound at 4·d1 let in false
  // cells of twice the true volume that index the first line as a fourth order (a
  // pseudo-monoclinic cell of a triclinic one), while the search's cost grows with every Å.
  // The triclinic search keeps 25 Å: a reduced triclinic cell within its volume bound seldom
  // has a longer edge, and its cost grows fastest of all with the edge.
  if (o.max_edge) {
    check_within("max-edge", *o.max_edge, 0.5, 1000, "A");
    p.max_edge = *o.max_edge;
    p.max_edge_of.fill(p.max_edge);
    add("max-edge", fixed(p.max_edge, 2) + " A", false, "given");
  } else {
    const double wide = std::clamp(std::ceil(4 * d1 * 2) / 2, 8.0, kEdgeCap);
    const double triclinic_edge = std::min(wide, kCostlyEdge);
    const double monoclinic_edge =
        std::max(triclinic_edge, std::min(std::ceil(3 * d1 * 2) / 2, kEdgeCap));
    for (const SystemFacts& f : kSystems) {
      p.max_edge_of[index_of(f.system)] = f.system == System::Monoclinic  ? monoclinic_edge
                                          : f.system == System::Triclinic ? triclinic_edge
                                                                          : wide;
    }
    p.max_edge = wide;
    std::string value = fixed(wide, 2) + " A";
    if (monoclinic_edge != wide) value += ", monoclinic " + fixed(monoclinic_edge, 2) + " A";
    if (triclinic_edge != wide) value += ", triclinic " + fixed(triclinic_edge, 2) + " A";
    add("max-edge", value, true,
        "4 d1, at least 8, at most 40; monoclinic up to 25, then 3 d1; triclinic at most 25");
  }
  // The shortest edge: the classic scans start at 2.5 Å, which misses the short edges of
  // metals and of graphite (a = 2.46 Å); half of d1 when that is shorter, but not under 2 Å
  // (the shortest lattice vectors of crystals, beryllium's 2.29 Å among them, are longer;
  // shorter edges only let false cells of a few reflections in).
  if (o.min_edge) {
    check_within("min-edge", *o.min_edge, 0.5, 1000, "A");
    p.min_edge = *o.min_edge;
    add("min-edge", fixed(p.min_edge, 2) + " A", false, "given");
  } else {
    p.min_edge = std::clamp(std::floor(d1 / 2 * 20) / 20, 2.0, 2.5);
    add("min-edge", fixed(p.min_edge, 2) + " A", true, "d1/2, at least 2, at most 2.5");
  }
  if (const double least = *std::min_element(p.max_edge_of.begin(), p.max_edge_of.end());
      p.min_edge >= least) {
    throw InputError("--min-edge " + fixed(p.min_edge, 2) + " is not below --max-edge " +
                     fixed(least, 2));
  }
  // β: a reduced monoclinic cell has 90° <= β <= 120°; 125° leaves room for the errors.
  p.beta_min = o.beta_min.value_or(90.0);
  p.beta_max = o.beta_max.value_or(125.0);
  if (!(p.beta_min >= 90 && p.beta_max > p.beta_min && p.beta_max < 180)) {
    throw InputError("--beta: expected 90 <= min < max < 180, not " + fixed(p.beta_min, 2) + "," +
                     fixed(p.beta_max, 2));
  }
  const bool beta_given = o.beta_min.has_value() || o.beta_max.has_value();
  add("beta", fixed(p.beta_min, 2) + "-" + fixed(p.beta_max, 2) + " deg", !beta_given,
      beta_given ? "given" : "reduced monoclinic cells have beta <= 120, with room for errors");

  if (o.systems) {
    p.systems.clear();
    for (System s : *o.systems) {
      if (s == System::Triclinic) continue;
      p.systems.push_back(s);
    }
    p.triclinic_fallback = false;
    const bool tri =
        std::find(o.systems->begin(), o.systems->end(), System::Triclinic) != o.systems->end();
    if (tri) p.systems.push_back(System::Triclinic);
  } else {
    p.systems = {System::Cubic,        System::Tetragonal, System::Hexagonal,
                 System::Orthorhombic, System::Monoclinic, System::Triclinic};
    p.triclinic_fallback = true;
  }
  std::string names;
  for (System s : p.systems) names += std::string(names.empty() ? "" : ",") + system_name(s);
  if (p.triclinic_fallback) {
    names = kDefaultSystemOrder;
  }
  add("systems", names, !o.systems.has_value(), o.systems ? "given" : "every system");
  p.first_range = o.first_range;
  add("first-range", p.first_range ? "yes" : "no", false,
      p.first_range ? "given" : "every volume range is searched");
  if (o.max_unindexed) {
    if (*o.max_unindexed < 0 || *o.max_unindexed > 3) {
      throw InputError("--max-unindexed: expected 0 to 3, not " + std::to_string(*o.max_unindexed));
    }
    p.max_unindexed = o.max_unindexed;
  }
  if (o.zero_shift) {
    if (!(*o.zero_shift >= 0 && *o.zero_shift <= 1.0)) {
      throw InputError("--zero-shift: expected 0 to 1 degree, not " + fixed(*o.zero_shift, 3));
    }
    p.zero_shift = o.zero_shift;
  }
  if (p.max_unindexed || p.zero_shift) {
    add("max-unindexed", std::to_string(p.max_unindexed.value_or(0)), false, "given");
    add("zero-shift", fixed(p.zero_shift.value_or(0), 3) + " deg", false, "given");
  } else {
    add("strategy", kDefaultLevels, true, kConvincingRule);
  }
  p.formula_weight = o.formula_weight;
  p.density = o.density;
  p.density_error = o.density_error;
  if (p.formula_weight || p.density || p.density_error) {
    if (!p.formula_weight || !p.density) {
      throw InputError("--formula-weight and --density go together");
    }
    check_within("formula-weight", *p.formula_weight, 1, 1e6, "g/mol");
    check_within("density", *p.density, 0.05, 30, "g/cm^3");
    if (!p.density_error) p.density_error = 0.1 * *p.density;
    if (!(*p.density_error > 0 && *p.density_error < *p.density)) {
      throw InputError("--density-error: expected a positive number below the density");
    }
    add("density", fixed(*p.density, 4) + " +- " + fixed(*p.density_error, 4) + " g/cm^3",
        !o.density_error.has_value(), o.density_error ? "given" : "error 10 % of the density");
    add("formula-weight", fixed(*p.formula_weight, 3) + " g/mol", false, "given");
  }
  return p;
}

}  // namespace gridex::index
