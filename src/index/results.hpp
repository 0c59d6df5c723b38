#pragma once
// What the front end finds, as plain data: one run over one peak list, its settings, the
// distinct lattices ranked, every setting of each with its lines. The renderers (console,
// JSON, HTML) read these and compute nothing of their own. Front-end arithmetic is double.
//
// Units: lengths Å, angles degrees, volumes Å³, Q = 1/d² in Å⁻², 2θ in degrees.

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "index/figures.hpp"
#include "search/system.hpp"

namespace gridex::index {

/// The crystal systems, in the order of increasing freedom: the searches' own (system.hpp,
/// with the table of what each has).
using System = CrystalSystem;

/// How the lattices are ranked, in the words the renderers show beside the ranked table (two
/// sentences, each under 100 columns).
inline constexpr const char* kRankingRule =
    "Ranked by the evidence: how seldom lines placed at random would be indexed as well, each";
inline constexpr const char* kRankingRule2 =
    "lattice's free parameters paid for; M20 and F20 are the standard figures.";

/// Lowercase English name ("cubic" ... "triclinic").
const char* system_name(System s) noexcept;

struct Cell {
  double a = 0, b = 0, c = 0, alpha = 90, beta = 90, gamma = 90;
};

/// One observed line as the front end read it (after sorting by decreasing d and merging).
struct PeakLine {
  int number = 0;        // 1-based, in order of decreasing d
  double two_theta = 0;  // degrees, as observed (before any zero-point correction)
  double d = 0;          // Å
  double q = 0;          // 1/d², Å⁻²
  double error_two_theta = 0;
  std::optional<double> intensity;  // relative, when the list gives it
  bool searched = false;            // among the lines used by the search (the lowest-angle ones)
};

/// One observed line as one cell indexes it.
struct IndexedLine {
  int number = 0;           // the PeakLine it refers to
  bool indexed = false;     // some reflection of the cell falls within its window
  int h = 0, k = 0, l = 0;  // the nearest reflection (meaningful when indexed)
  double two_theta_obs = 0, two_theta_calc = 0, delta_two_theta = 0;  // obs - calc
  double d_obs = 0, d_calc = 0, q_obs = 0, q_calc = 0;
  int multiplicity = 1;  // reflections of the cell within the window (1 = unambiguous)
};

/// A calculated reflection of a cell, for plots: every one up to the largest 2θ observed.
struct Reflection {
  int h = 0, k = 0, l = 0;
  double two_theta = 0, d = 0;
};

/// One cell handed over by a search, refined and judged: a setting of some lattice.
struct Setting {
  System system = System::Triclinic;
  Cell cell;   // refined (or, when the fit failed, as handed over)
  Cell sigma;  // standard deviations (0 where tied or fixed)
  bool refined = false;
  double volume = 0;
  std::optional<int> Z;                               // formula units, with density data
  double volume_range_min = 0, volume_range_max = 0;  // range of the search that found it
  // Figures of the classic report over the searched lines: M(N), F(N) over n lines, n_calc
  // reflections, and the classic credit.
  int n = 0, n_calc = 0;
  double m_n = 0, f_n = 0, credit = 0;
  bool classic_accepted = false;
  // The standard figures: de Wolff M20 and Smith-Snyder F20 over the first 20 lines (or all
  // when fewer), computed over the indexed ones; unindexed counted beside them.
  int figures_lines = 0;  // lines the figures are over
  int unindexed = 0;      // among those lines
  double M20 = 0, F20 = 0;
  // The figure lattices are ranked by: M20 with the mean |ΔQ| taken no smaller than a quarter
  // of the lines' mean Q error. A cell with many reflections near every line fits the noise
  // of the positions better than the true cell does, and so beats it on M20 alone; below
  // what the errors allow, a smaller deviation is no evidence, and among the cells that
  // reach that floor the one with the fewest reflections ranks first. Divided by 1 + u/2 for u
  // unindexed lines: a cell that leaves lines out has had them to spare.
  double M20_rank = 0;
  // The lines' evidence for the cell (Figures::evidence_sum and evidence_top): log10 of the
  // likelihood ratios of the first lines; the lattice's evidence pays for its parameters.
  double evidence_sum = 0;
  std::array<double, kEvidenceTerms> evidence_top{};  // Figures::evidence_top
  double F20_mean_delta = 0;                          // <|Δ2θ|> of F20
  int F20_ncalc = 0;                            // reflections calculated up to the last line of F20
  double zero_shift = 0, zero_shift_sigma = 0;  // refined zero point, degrees 2θ
  std::vector<IndexedLine> lines;               // every PeakLine, searched or not
  std::vector<Reflection> reflections;
  // The centring the description of the cell chose (P when its lines obey none, or are too
  // few to tell), and the Niggli-reduced primitive cell of `cell` taken with it, filled when
  // the settings are grouped into lattices.
  char centring = 'P';
  Cell reduced;
};

/// The answer of a distinct lattice: its Bravais type and conventional cell.
struct Bravais {
  std::string symbol;   // aP mP mC oP oC oI oF tP tI hP hR cP cI cF
  char centring = 'P';  // P A B C I F R
  Cell conventional;
  Cell reduced;  // Niggli-reduced primitive cell: what lattices are compared by
  double primitive_volume = 0;
  // When the metric is only nearly of a higher symmetry (within the tolerance, not within
  // the errors): that type too, and which one the figures support.
  std::optional<std::string> near_symbol;
  std::optional<Cell> near_conventional;
  std::string note;  // one English sentence, empty when there is nothing to say
};

/// An extinction symbol judged against the lines of a setting: a class of space-group types
/// with the same systematic absences in that setting's basis.
struct ExtinctionCandidate {
  std::string symbol;                    // "P 1 21/c 1": '-' where no condition
  std::vector<int> space_groups;         // numbers, ascending
  std::vector<std::string> hm_symbols;   // of those groups in this setting ("P 1 21/c 1")
  std::string setting;                   // "b unique, cell choice 1", "axes cab", ...
  std::vector<int> contradicting_lines;  // lines that only a forbidden reflection indexes
  struct Unobserved {
    int h = 0, k = 0, l = 0;
    double two_theta = 0;  // degrees, as observed lines would have it (zero shift added)
  };
  // Allowed reflections below the last line, away from every other reflection, where no
  // line was observed.
  std::vector<Unobserved> unobserved_reflections;
  // -ln of the chance of the lines and gaps seen, were this symbol right, less that of the
  // best candidate (0 for the best; each forbidden line adds about 21, each gap about 1).
  double score = 0;
};

/// A distinct lattice: every setting found of it, its best one first.
struct Lattice {
  int rank = 0;  // 1-based
  Bravais bravais;
  std::vector<Setting> settings;  // settings[0] is the one shown: highest symmetry that
                                  // indexes as well, then best M20
  std::optional<int> related_to;  // rank of a better lattice of which this is a sub- or
  std::string relation;           // super-lattice ("superlattice", "sublattice"), or empty
  int relation_index = 0;         // ratio of the two primitive volumes (2..8) when related
  // log10 of the odds that lines placed at random would be indexed as well as the shown
  // setting indexes them, its Bravais type's free parameters (and a refined zero point)
  // paid for: what lattices are ranked by (docs/strategy.md).
  double evidence = 0;
  // The extinction symbols of the shown setting, best first (the first lattices only).
  std::vector<ExtinctionCandidate> extinction_candidates;
};

/// A setting in force for the run and where it came from.
struct RunSetting {
  std::string name;      // option name without dashes: "max-volume"
  std::string value;     // as printed
  bool derived = false;  // derived from the data rather than given
  std::string origin;    // how it was derived, or "given" / "default"
};

/// One step of the search strategy (strict first, then widened).
struct StrategyStep {
  std::string description;  // "strict", "zero shift up to 0.10 deg", "1 unindexed line"
  int max_unindexed = 0;
  double zero_shift_max = 0;
  bool convinced = false;  // the step's best lattice met the rule
  double seconds = 0;
  // The first lattice after the step (what convinced, or failed to), as its table row shows.
  struct Best {
    std::string bravais;  // "oP"
    double volume = 0;    // Å³, of the setting shown
    double M20 = 0;
    int unindexed = 0;
  };
  std::optional<Best> best;
  // When its searches above monoclinic ran at once with those of other steps: the step
  // (1-based) they all ran in, the first of them. That step's time holds them all; the
  // others' times hold the rest of their work.
  std::optional<int> searched_in_step;
};

/// The incident radiation of a profile: a monochromatic beam (ka2 0) or an unstripped
/// Kα1 + Kα2 doublet, Kα2 of `ratio` times Kα1's intensity.
struct Radiation {
  double ka1 = 0;      // Å
  double ka2 = 0;      // Å; 0 for a monochromatic beam
  double ratio = 0;    // I(Kα2) / I(Kα1)
  std::string origin;  // "the file's", "given", "default"
};

/// A peak the profile fit found: its Kα1 component (the Kα2 one follows from the radiation).
struct FoundPeak {
  double two_theta = 0;     // degrees, the Kα1 position
  double sigma = 0;         // degrees, the fit's standard deviation of it
  double error = 0;         // degrees, the window the searches give the line
  double height = 0;        // counts above the background, at the Kα1 maximum
  double area = 0;          // counts x degrees, of the Kα1 component
  double intensity = 0;     // area relative to the strongest peak kept, 100
  double fwhm = 0;          // degrees
  double significance = 0;  // area / its standard deviation
  std::string left_out;     // empty when the line is searched; else why not
};

/// The peak search of a profile: what was read, the rules in force, every peak fitted, and
/// the curves the report plots.
struct PeakSearchReport {
  std::string format;  // "plain x-y text", "Bruker BRML", ...
  int points = 0;
  double two_theta_min = 0, two_theta_max = 0, step = 0;  // degrees
  int binned = 1;  // points of the file averaged into one point searched
  Radiation radiation;
  std::vector<RunSetting> settings;  // background, widths, thresholds: value and rule
  std::vector<std::string> rules;    // peaks left out, by rule, with their counts
  std::vector<FoundPeak> peaks;      // by increasing 2θ, kept or not
  // The profile as plotted (every point, or a decimation of a long one that keeps each
  // interval's extremes): 2θ, counts, background and the fitted model.
  std::vector<double> plot_two_theta, plot_counts, plot_background, plot_fit;
};

struct RunReport {
  std::string program_version;
  std::string input_file;  // as given on the command line
  std::string title;
  double wavelength = 0;  // Å
  std::vector<RunSetting> settings;
  std::vector<PeakLine> peaks;
  int read_lines = 0;              // peak lines of the input before merging (0: as many)
  std::vector<std::string> notes;  // merges, warnings, in the order they arose
  std::vector<StrategyStep> strategy;
  std::vector<Lattice> lattices;            // in rank order
  std::optional<PeakSearchReport> profile;  // when the input was a profile
  double seconds = 0;
  bool complete = true;  // false when interrupted
};

/// The steps (1-based, first and last) whose searches above monoclinic ran at once, in the
/// first of them; none when each step's ran in its own time.
std::optional<std::pair<int, int>> steps_searched_at_once(const std::vector<StrategyStep>& steps);

}  // namespace gridex::index
