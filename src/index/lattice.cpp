// Distinct lattices from settings: tolerance, centring, comparison, grouping.

#include "index/lattice.hpp"

#include "index/figures.hpp"
#include "index/fit.hpp"

#include <gemmi/math.hpp>      // for rad, deg
#include <gemmi/unitcell.hpp>  // for UnitCell

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace gridex::index {
namespace {

gemmi::UnitCell unit_cell(const Cell& c) {
  return gemmi::UnitCell(c.a, c.b, c.c, c.alpha, c.beta, c.gamma);
}

// --- comparison of lattices ---------------------------------------------------------------

struct Vector {
  int x[3];
  double length;
};

// Whether the lattice of `host` (a primitive cell) holds three vectors with the lengths and
// angles of `guest`'s cell spanning `index` times host's volume. The components of a vector
// v along the host's basis are v·a*, v·b*, v·c*, so the search for vectors up to the longest
// edge L of the guest is bounded by L·|a*| and so on.
bool holds_cell(const gemmi::UnitCell& host, const gemmi::UnitCell& guest, int index,
                const LatticeTolerance& t) {
  const gemmi::Mat33 g = host.metric_tensor().as_mat33();
  const double edges[3] = {guest.a, guest.b, guest.c};
  const double longest = std::max({guest.a, guest.b, guest.c}) * (1 + t.length);
  const int bound[3] = {static_cast<int>(longest * host.ar), static_cast<int>(longest * host.br),
                        static_cast<int>(longest * host.cr)};
  std::vector<Vector> candidates[3];
  for (int x = -bound[0]; x <= bound[0]; ++x)
    for (int y = -bound[1]; y <= bound[1]; ++y)
      for (int z = -bound[2]; z <= bound[2]; ++z) {
        if (x == 0 && y == 0 && z == 0) continue;
        const int v[3] = {x, y, z};
        double sq = 0;
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) sq += v[i] * g[i][j] * v[j];
        const double length = std::sqrt(sq);
        for (int e = 0; e < 3; ++e)
          if (std::fabs(length - edges[e]) <= t.length * edges[e])
            candidates[e].push_back({{x, y, z}, length});
      }
  auto angle = [&](const Vector& u, const Vector& v) {
    double s = 0;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) s += u.x[i] * g[i][j] * v.x[j];
    return gemmi::deg(std::acos(std::clamp(s / (u.length * v.length), -1.0, 1.0)));
  };
  auto near = [&](double p, double q) { return std::fabs(p - q) <= t.angle; };
  for (const Vector& u : candidates[0])
    for (const Vector& v : candidates[1]) {
      if (!near(angle(u, v), guest.gamma)) continue;
      for (const Vector& w : candidates[2]) {
        if (!near(angle(v, w), guest.alpha) || !near(angle(u, w), guest.beta)) continue;
        const int det = u.x[0] * (v.x[1] * w.x[2] - v.x[2] * w.x[1]) -
                        v.x[0] * (u.x[1] * w.x[2] - u.x[2] * w.x[1]) +
                        w.x[0] * (u.x[1] * v.x[2] - u.x[2] * v.x[1]);
        if (std::abs(det) == index) return true;
      }
    }
  return false;
}

// Volumes of cells of one lattice differ by about three times the relative length errors.
bool volume_ratio_near(double ratio, int n, const LatticeTolerance& t) {
  return std::fabs(ratio - n) <= 3 * t.length * n;
}

// --- grouping -----------------------------------------------------------------------------

// Order of the rotation group of the holohedry (the table of the systems; 6 for hR): what
// "higher symmetry" compares.
int holohedry_order(System s) {
  return facts(s).multiplicity;
}

System system_of(const std::string& symbol) {
  for (const SystemFacts& f : kSystems) {
    if (!symbol.empty() && symbol[0] == f.letter) return f.system;
  }
  return System::Triclinic;
}

int holohedry_order(const std::string& symbol) {
  if (symbol == "hR") return 6;
  return holohedry_order(system_of(symbol));
}

double lattice_evidence(const Setting& s, const std::string& bravais) {
  Figures f;
  f.evidence_sum = s.evidence_sum;
  f.evidence_top = s.evidence_top;
  const bool zero = s.zero_shift != 0 || s.zero_shift_sigma > 0;
  return evidence(f, free_parameters(system_of(bravais)) + (zero ? 1 : 0));
}

// The order settings are taken in: M20 (its ranking form, see Setting::M20_rank), then fewer
// unindexed lines, then higher symmetry.
bool better(const Setting& x, const Setting& y) {
  if (x.M20_rank != y.M20_rank) return x.M20_rank > y.M20_rank;
  if (x.unindexed != y.unindexed) return x.unindexed < y.unindexed;
  return holohedry_order(x.system) > holohedry_order(y.system);
}

bool indexes_as_well(const Setting& s, const Setting& best) {
  return s.unindexed <= best.unindexed && s.M20_rank >= kShownM20Fraction * best.M20_rank;
}

// The errors of a setting's cell as a tolerance: three standard deviations of the worst
// determined length (relative) and angle, the angle no tighter than the lengths allow (as
// in tolerance_from_lines), kept below the tolerance itself.
LatticeTolerance errors_of(const Setting& s, const LatticeTolerance& tolerance) {
  if (!s.refined) return {tolerance.length / 4, tolerance.angle / 4};
  const double length =
      3 * std::max({s.sigma.a / s.cell.a, s.sigma.b / s.cell.b, s.sigma.c / s.cell.c});
  const double angle =
      std::max(3 * std::max({s.sigma.alpha, s.sigma.beta, s.sigma.gamma}), gemmi::deg(2 * length));
  return {std::clamp(length, 1e-6, tolerance.length), std::clamp(angle, 1e-4, tolerance.angle)};
}

template <class... Numbers>
std::string format(const char* layout, Numbers... numbers) {
  char text[96];
  std::snprintf(text, sizeof text, layout, numbers...);
  return text;
}

std::string cell_text(const std::string& symbol, const Cell& c) {
  switch (system_of(symbol)) {
    case System::Cubic:
      return format("a = %.4f", c.a);
    case System::Tetragonal:
    case System::Hexagonal:
      return format("a = %.4f, c = %.4f", c.a, c.c);
    case System::Orthorhombic:
      return format("a = %.4f, b = %.4f, c = %.4f", c.a, c.b, c.c);
    case System::Monoclinic:
      return format("a = %.4f, b = %.4f, c = %.4f, beta = %.3f", c.a, c.b, c.c, c.beta);
    case System::Triclinic:
      break;
  }
  return "";
}

// What the figures say between the type within the errors of the shown setting and the
// higher one within the tolerance: whether a setting of the higher crystal system indexes
// as well as the shown one.
std::string near_note(const Bravais& strict, const Bravais& near,
                      const std::vector<Setting>& group) {
  const System higher = system_of(near.symbol);
  const Setting& shown = group.front();
  std::string note =
      "Within the tolerance the metric is also " + near.symbol + " (" +
      cell_text(near.symbol, near.conventional) + "), but not within the errors of " +
      (shown.refined ? "the refined cell" : "the cell (not refined)") + "; the figures support ";
  const Setting* candidate = nullptr;
  for (const Setting& s : group)
    if (s.system == higher && (candidate == nullptr || better(s, *candidate))) candidate = &s;
  const std::string name = system_name(higher);
  if (candidate == nullptr)
    return note + strict.symbol + ": no " + name + " setting of it was found.";
  if (indexes_as_well(*candidate, shown))
    return note + near.symbol + ": a " + name + " setting indexes as well" +
           format(" (M20 %.1f against %.1f).", candidate->M20, shown.M20);
  return note + strict.symbol + ": the best " + name + " setting indexes worse" +
         format(" (M20 %.1f against %.1f, %d unindexed against %d).", candidate->M20, shown.M20,
                candidate->unindexed, shown.unindexed);
}

}  // namespace

LatticeTolerance tolerance_from_lines(const std::vector<PeakLine>& lines) {
  const PeakLine* last = nullptr;
  for (const PeakLine& p : lines)
    if (p.searched && (last == nullptr || p.two_theta > last->two_theta)) last = &p;
  double relative_d = 0;  // Δd/d = cot θ · Δθ
  if (last != nullptr && last->error_two_theta > 0 && last->two_theta > 0)
    relative_d = gemmi::rad(last->error_two_theta / 2) / std::tan(gemmi::rad(last->two_theta / 2));
  LatticeTolerance t;
  t.length = std::clamp(2 * relative_d, kLengthToleranceFloor, kLengthToleranceCap);
  t.angle = gemmi::deg(2 * t.length);
  return t;
}

bool same_lattice(const Cell& primitive_a, const Cell& primitive_b,
                  const LatticeTolerance& tolerance) {
  const gemmi::UnitCell a = unit_cell(reduced_primitive_cell(primitive_a));
  const gemmi::UnitCell b = unit_cell(reduced_primitive_cell(primitive_b));
  return volume_ratio_near(a.volume / b.volume, 1, tolerance) && holds_cell(b, a, 1, tolerance);
}

int supercell_index(const Cell& big, const Cell& small, const LatticeTolerance& tolerance) {
  const gemmi::UnitCell b = unit_cell(reduced_primitive_cell(big));
  const gemmi::UnitCell s = unit_cell(reduced_primitive_cell(small));
  const double ratio = b.volume / s.volume;
  const int n = static_cast<int>(std::lround(ratio));
  if (n < 2 || n > kMaxSupercellIndex || !volume_ratio_near(ratio, n, tolerance)) return 0;
  return holds_cell(s, b, n, tolerance) ? n : 0;
}

std::vector<Lattice> group_lattices(std::vector<Setting> settings,
                                    const LatticeTolerance& tolerance) {
  for (Setting& s : settings) {
    s.reduced = reduced_primitive_cell(s.cell, s.centring);
  }
  std::stable_sort(settings.begin(), settings.end(), better);

  std::vector<std::vector<Setting>> groups;
  for (Setting& s : settings) {
    auto group = std::find_if(groups.begin(), groups.end(), [&](const std::vector<Setting>& g) {
      return same_lattice(g.front().reduced, s.reduced, tolerance);
    });
    if (group != groups.end()) {
      group->push_back(std::move(s));
    } else {
      groups.emplace_back().push_back(std::move(s));
    }
  }

  std::vector<Lattice> lattices;
  for (std::vector<Setting>& group : groups) {
    // The shown setting: among those indexing as well as the best, the highest system, and
    // in it a primitive cell before a centred one (a search may find a lattice first as a
    // centred cell of twice the volume, whose Z a reader would take for the structure's);
    // the first (best) of equals. The others keep their order.
    auto shown = group.begin();
    for (auto it = group.begin(); it != group.end(); ++it) {
      if (!indexes_as_well(*it, group.front())) continue;
      const int h = holohedry_order(it->system), hs = holohedry_order(shown->system);
      if (h > hs || (h == hs && it->volume < 0.75 * shown->volume)) shown = it;
    }
    std::rotate(group.begin(), shown, shown + 1);

    const Setting& s = group.front();
    Lattice lattice;
    const Bravais near = bravais_type(s.reduced, tolerance);
    lattice.bravais = bravais_type(s.reduced, errors_of(s, tolerance));
    if (lattice.bravais.symbol != near.symbol) {
      lattice.bravais.near_symbol = near.symbol;
      lattice.bravais.near_conventional = near.conventional;
      lattice.bravais.note = near_note(lattice.bravais, near, group);
    }
    lattice.settings = std::move(group);
    // Every setting is a cell of this lattice: the lattice has the best evidence of any.
    lattice.evidence = -std::numeric_limits<double>::infinity();
    for (const Setting& g : lattice.settings) {
      lattice.evidence = std::max(lattice.evidence, lattice_evidence(g, lattice.bravais.symbol));
    }
    lattices.push_back(std::move(lattice));
  }

  std::stable_sort(lattices.begin(), lattices.end(), [](const Lattice& x, const Lattice& y) {
    const Setting &p = x.settings.front(), &q = y.settings.front();
    if (x.evidence != y.evidence) return x.evidence > y.evidence;
    if (p.unindexed != q.unindexed) return p.unindexed < q.unindexed;
    return holohedry_order(x.bravais.symbol) > holohedry_order(y.bravais.symbol);
  });
  for (std::size_t i = 0; i < lattices.size(); ++i) {
    Lattice& lattice = lattices[i];
    lattice.rank = static_cast<int>(i) + 1;
    for (std::size_t j = 0; j < i; ++j) {
      const Cell& better_cell = lattices[j].bravais.reduced;
      if (const int n = supercell_index(lattice.bravais.reduced, better_cell, tolerance)) {
        lattice.relation = "superlattice", lattice.relation_index = n;
      } else if (const int m = supercell_index(better_cell, lattice.bravais.reduced, tolerance)) {
        lattice.relation = "sublattice", lattice.relation_index = m;
      } else {
        continue;
      }
      lattice.related_to = lattices[j].rank;
      break;
    }
  }
  return lattices;
}

}  // namespace gridex::index
