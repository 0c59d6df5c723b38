#include "index/extinction.hpp"

#include "index/reflections.hpp"

#include <gemmi/symmetry.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "index/cell_math.hpp"
#include "index/describe.hpp"

namespace gridex::index {
namespace {

using Miller = gemmi::Op::Miller;

// The absences of a group are compared over the indices up to this in magnitude: the
// conditions of the tables are modulo 2, 3, 4 and 6, so two groups that agree here agree
// everywhere.
constexpr int kSignatureIndex = 6;

// The groups of the tables that describe a setting of `system` with `centring` in the basis
// the searches give it: monoclinic with b unique (α = γ = 90°), the trigonal and hexagonal
// ones on hexagonal axes (rhombohedral ones obverse), every orthorhombic axis permutation.
bool in_setting(const gemmi::SpaceGroup& sg, System system, char centring) {
  if (sg.hm[0] != centring) return false;
  const int n = sg.number;
  const std::string q = sg.qualifier;
  switch (system) {
    case System::Triclinic:
      return n <= 2;
    case System::Monoclinic:
      return n >= 3 && n <= 15 && (q.rfind("b", 0) == 0 || q.rfind("-b", 0) == 0);
    case System::Orthorhombic:
      return n >= 16 && n <= 74;
    case System::Tetragonal:
      return n >= 75 && n <= 142;
    case System::Hexagonal:
      return n >= 143 && n <= 194 && sg.ext != 'R';
    case System::Cubic:
      return n >= 195;
  }
  return false;
}

std::string setting_text(const gemmi::SpaceGroup& sg, System system, bool reverse) {
  const std::string q = sg.qualifier;
  switch (system) {
    case System::Monoclinic: {
      std::string t = q.rfind("-b", 0) == 0 ? "b unique, -b" : "b unique";
      if (!q.empty() && std::isdigit(static_cast<unsigned char>(q.back())) != 0) {
        t += std::string(", cell choice ") + q.back();
      }
      return t;
    }
    case System::Orthorhombic:
      return std::string("axes ") + (q.empty() ? "abc" : q) + " of the cell shown";
    case System::Hexagonal:
      if (sg.hm[0] == 'R') {
        return reverse ? "hexagonal axes, reverse (read as -h -k l)" : "hexagonal axes, obverse";
      }
      return "hexagonal axes";
    default:
      return "the cell shown";
  }
}

std::vector<Miller> signature_indices() {
  std::vector<Miller> out;
  constexpr int m = kSignatureIndex;
  for (int h = -m; h <= m; ++h) {
    for (int k = -m; k <= m; ++k) {
      for (int l = 0; l <= m; ++l) {
        if (h != 0 || k != 0 || l != 0) out.push_back({h, k, l});
      }
    }
  }
  return out;
}

// Whether hkl is absent by the operations `ops` keeps (all of them, or only the
// centring and the mirror and glide planes).
bool absent_by(const gemmi::GroupOps& g, const Miller& hkl, bool planes_only) {
  for (auto c = g.cen_ops.begin() + 1; c != g.cen_ops.end(); ++c) {
    if (gemmi::GroupOps::has_phase_shift(*c, hkl)) return true;
  }
  const Miller den = {gemmi::Op::DEN * hkl[0], gemmi::Op::DEN * hkl[1], gemmi::Op::DEN * hkl[2]};
  for (auto op = g.sym_ops.begin() + 1; op != g.sym_ops.end(); ++op) {
    if (planes_only) {
      // A reflection: determinant -1 and trace 1 (in units of DEN).
      const auto& r = op->rot;
      if (op->det_rot() >= 0 || r[0][0] + r[1][1] + r[2][2] != gemmi::Op::DEN) continue;
    }
    if (op->apply_to_hkl_without_division(hkl) != den) continue;
    for (const gemmi::Op::Tran& c : g.cen_ops) {
      if (gemmi::GroupOps::has_phase_shift(
              {op->tran[0] + c[0], op->tran[1] + c[1], op->tran[2] + c[2]}, hkl)) {
        return true;
      }
    }
  }
  return false;
}

// The direction of each position of the symbol, as the row of reflections along it.
Miller position_row(System system, std::size_t pos) {
  switch (system) {
    case System::Monoclinic:
    case System::Orthorhombic:
      return pos == 0 ? Miller{1, 0, 0} : pos == 1 ? Miller{0, 1, 0} : Miller{0, 0, 1};
    case System::Tetragonal:
    case System::Hexagonal:
      return pos == 0 ? Miller{0, 0, 1} : pos == 1 ? Miller{1, 0, 0} : Miller{1, 1, 0};
    case System::Cubic:
      return pos == 0 ? Miller{1, 0, 0} : pos == 1 ? Miller{1, 1, 1} : Miller{1, 1, 0};
    case System::Triclinic:
      break;
  }
  return {1, 0, 0};
}

bool is_screw(const std::string& r) {
  return r.size() == 2 && std::isdigit(static_cast<unsigned char>(r[0])) != 0 &&
         std::isdigit(static_cast<unsigned char>(r[1])) != 0;
}

// The extinction symbol of a class, from the Hermann-Mauguin symbol of its member of highest
// symmetry: glide planes kept, mirrors and rotations written '-', screw axes kept unless the
// lattice and the planes already forbid the reflections along them ("P 1 21/c 1", "P b c a",
// "P n - a", "F d - -", "I 41/a - -"). The monoclinic positions of no symmetry stay '1'.
std::string extinction_symbol(const gemmi::SpaceGroup& sg, const gemmi::GroupOps& ops,
                              System system) {
  std::istringstream in(sg.hm);
  std::string lattice, token;
  in >> lattice;
  std::vector<std::string> tokens;
  while (in >> token) tokens.push_back(token);
  std::string out = lattice;
  if (system == System::Triclinic) return out + " -";
  for (std::size_t pos = 0; pos < tokens.size(); ++pos) {
    const std::string& t = tokens[pos];
    const auto slash = t.find('/');
    const std::string rot = slash == std::string::npos ? t : t.substr(0, slash);
    std::string plane = slash == std::string::npos ? std::string() : t.substr(slash + 1);
    if (slash == std::string::npos && !rot.empty() &&
        std::isalpha(static_cast<unsigned char>(rot[0]))) {
      plane = rot;  // a plane alone: "c", "m"
    }
    const bool glide = !plane.empty() && plane != "m";
    bool screw = is_screw(rot);
    if (screw) {
      // Implied when the lattice and the planes alone forbid the same reflections of the row.
      const Miller u = position_row(system, pos);
      bool implied = true;
      for (int n = 1; n <= 12 && implied; ++n) {
        const Miller hkl{n * u[0], n * u[1], n * u[2]};
        implied = absent_by(ops, hkl, false) == absent_by(ops, hkl, true);
      }
      screw = !implied;
    }
    std::string shown;
    if (screw && glide) {
      shown = rot + "/" + plane;
    } else if (screw) {
      shown = rot;
    } else if (glide) {
      shown = plane;
    } else {
      shown = (t == "1" && system == System::Monoclinic) ? "1" : "-";
    }
    out += " " + shown;
  }
  // Every position written, as the tables of extinction symbols write them.
  const std::size_t positions = system == System::Triclinic ? 1 : 3;
  for (std::size_t i = tokens.size(); i < positions && lattice != "R"; ++i) out += " -";
  return out;
}

struct Class {
  std::vector<char> signature;
  std::vector<const gemmi::SpaceGroup*> groups;
  const gemmi::SpaceGroup* representative = nullptr;
  gemmi::GroupOps ops;  // the representative's
};

// The classes of the groups of a setting, in the order of their first group in the tables.
std::vector<Class> classes_of(System system, char centring) {
  const std::vector<Miller> hkls = signature_indices();
  std::vector<Class> out;
  std::map<std::vector<char>, std::size_t> index;
  for (const gemmi::SpaceGroup& sg : gemmi::spacegroup_tables::main) {
    if (!in_setting(sg, system, centring)) continue;
    const gemmi::GroupOps ops = sg.operations();
    std::vector<char> sig(hkls.size());
    for (std::size_t i = 0; i < hkls.size(); ++i) {
      sig[i] = ops.is_systematically_absent(hkls[i]) ? 1 : 0;
    }
    const auto [it, fresh] = index.emplace(sig, out.size());
    if (fresh) out.push_back({std::move(sig), {}, nullptr, {}});
    Class& c = out[it->second];
    c.groups.push_back(&sg);
    // The member of highest symmetry names the class; a centrosymmetric one first.
    const auto rank = [](const gemmi::GroupOps& g) {
      return std::pair(g.is_centrosymmetric(), g.order());
    };
    if (!c.representative || rank(ops) > rank(c.ops)) {
      c.representative = &sg;
      c.ops = ops;
    }
  }
  return out;
}

// A place of the pattern: every reflection of the cell with one Q (equivalents and the
// reflections of another form that happen to share it: 600 and 442 of a cubic cell), up to
// the last line. Indices in the setting's basis; `tables` as the tables take them.
struct Position {
  double two_theta = 0;  // as observed lines would have it (the zero shift added)
  std::vector<Miller> hkl, tables;
};

std::vector<Position> positions(const Setting& s, double last, double wavelength, bool reverse,
                                const gemmi::GroupOps& lattice) {
  std::vector<Position> out;
  const auto g = reciprocal_metric(s.cell);
  if (!g || !(wavelength > 0)) return out;
  const double qmax = q_of_two_theta(std::min(179.0, last + 0.5 - s.zero_shift), wavelength);
  const double r = std::sqrt(qmax);
  const Cell& c = s.cell;
  const int hm = static_cast<int>(c.a * r) + 1, km = static_cast<int>(c.b * r) + 1,
            lm = static_cast<int>(c.c * r) + 1;
  struct Refl {
    double q;
    Miller hkl;
  };
  std::vector<Refl> all;
  for (int h = -hm; h <= hm; ++h) {
    for (int k = -km; k <= km; ++k) {
      for (int l = -lm; l <= lm; ++l) {
        // One of each Friedel pair: absences are the same for both.
        if (l < 0 || (l == 0 && (k < 0 || (k == 0 && h <= 0)))) continue;
        const double q = q_of(*g, h, k, l);
        if (q > 0 && q <= qmax) all.push_back({q, {h, k, l}});
      }
    }
  }
  std::sort(all.begin(), all.end(), [](const Refl& x, const Refl& y) { return x.q < y.q; });
  // Within each run of one Q (1e-9 relative), the indices in the order they are shown, not in
  // the order the rounding of the metric gives them.
  for (std::size_t i = 0; i < all.size();) {
    std::size_t j = i + 1;
    while (j < all.size() && all[j].q - all[i].q <= 1e-9 * all[j].q) ++j;
    std::sort(all.begin() + static_cast<std::ptrdiff_t>(i),
              all.begin() + static_cast<std::ptrdiff_t>(j), [](const Refl& x, const Refl& y) {
                return shown_before(x.hkl[0], x.hkl[1], x.hkl[2], y.hkl[0], y.hkl[1], y.hkl[2]);
              });
    i = j;
  }
  double last_q = -1;
  for (const Refl& x : all) {
    const Miller t = reverse ? Miller{-x.hkl[0], -x.hkl[1], x.hkl[2]} : x.hkl;
    // Reflections the lattice itself forbids are no place of the pattern.
    bool lattice_absent = false;
    for (auto cen = lattice.cen_ops.begin() + 1; cen != lattice.cen_ops.end(); ++cen) {
      lattice_absent = lattice_absent || gemmi::GroupOps::has_phase_shift(*cen, t);
    }
    if (lattice_absent) continue;
    if (x.q - last_q > 1e-9 * x.q) {
      const auto tth = two_theta_of_d(1 / std::sqrt(x.q), wavelength);
      if (!tth) continue;
      out.push_back({*tth + s.zero_shift, {}, {}});
      last_q = x.q;
    }
    out.back().hkl.push_back(x.hkl);
    out.back().tables.push_back(t);
  }
  return out;
}

double window_of(const PeakLine& p) {
  return DescribeOptions{}.window * p.error_two_theta;
}

// Whether the unambiguous lines of a rhombohedral setting are those of the reverse lattice.
bool reverse_lattice(const Setting& s) {
  int obverse = 0, reverse = 0;
  for (const IndexedLine& l : s.lines) {
    if (!l.indexed || l.multiplicity != 1) continue;
    if ((-l.h + l.k + l.l) % 3 == 0) ++obverse;
    if ((l.h - l.k + l.l) % 3 == 0) ++reverse;
  }
  return reverse > obverse;
}

struct Evidence {
  std::vector<std::vector<std::size_t>> line_positions;  // the positions within each line
  std::vector<int> line_numbers;
  std::vector<std::size_t> isolated;  // positions with no other within two windows
  std::vector<char> isolated_observed;
};

Evidence gather(const Setting& s, const std::vector<PeakLine>& peaks,
                const std::vector<Position>& pos) {
  Evidence e;
  for (const IndexedLine& l : s.lines) {
    if (!l.indexed || l.number < 1 || l.number > static_cast<int>(peaks.size())) continue;
    const double w = window_of(peaks[static_cast<std::size_t>(l.number - 1)]);
    std::vector<std::size_t> c;
    for (std::size_t i = 0; i < pos.size(); ++i) {
      if (std::fabs(pos[i].two_theta - l.two_theta_obs) <= w) c.push_back(i);
    }
    if (c.empty()) continue;
    e.line_positions.push_back(std::move(c));
    e.line_numbers.push_back(l.number);
  }
  double last = 0;
  for (const PeakLine& p : peaks) last = std::max(last, p.two_theta);
  for (std::size_t i = 0; i < pos.size(); ++i) {
    const double t = pos[i].two_theta;
    if (t > last) break;
    // The window of the line nearest in 2θ: the errors of a list change slowly with angle.
    const PeakLine* near = nullptr;
    for (const PeakLine& p : peaks) {
      if (!near || std::fabs(p.two_theta - t) < std::fabs(near->two_theta - t)) near = &p;
    }
    const double w = window_of(*near);
    const bool crowded = (i > 0 && t - pos[i - 1].two_theta < 2 * w) ||
                         (i + 1 < pos.size() && pos[i + 1].two_theta - t < 2 * w);
    if (crowded) continue;
    e.isolated.push_back(i);
    e.isolated_observed.push_back(std::fabs(near->two_theta - t) <= w ? 1 : 0);
  }
  return e;
}

}  // namespace

std::vector<ExtinctionCandidate> extinction_candidates(const Setting& s,
                                                       const std::vector<PeakLine>& peaks,
                                                       double wavelength) {
  std::vector<ExtinctionCandidate> out;
  if (s.lines.empty() || peaks.empty()) return out;
  const bool reverse = s.centring == 'R' && reverse_lattice(s);
  const std::vector<Class> classes = classes_of(s.system, s.centring);
  if (classes.empty()) return out;
  double last = 0;
  for (const PeakLine& p : peaks) last = std::max(last, p.two_theta);
  const std::vector<Position> pos = positions(s, last, wavelength, reverse, classes.front().ops);
  const Evidence e = gather(s, peaks, pos);
  // The chance that a peak list leaves an allowed line out, from the pattern: the share of
  // the lattice's isolated positions with no line (one chance for every symbol, so that a
  // symbol that forbids more is not also judged by a chance of its own).
  std::size_t gaps = 0;
  for (char o : e.isolated_observed) gaps += o == 0 ? 1 : 0;
  const double seen_missed =
      std::clamp((static_cast<double>(gaps) + 0.5) / (static_cast<double>(e.isolated.size()) + 1),
                 kMissedReflectionChanceMin, kMissedReflectionChanceMax);
  struct Scored {
    ExtinctionCandidate c;
    double nll = 0;
    int absent = 0;
  };
  std::vector<Scored> scored;
  for (const Class& cl : classes) {
    // A position is forbidden when every reflection at it is.
    std::vector<char> absent(pos.size());
    int n_absent = 0;
    for (std::size_t i = 0; i < pos.size(); ++i) {
      absent[i] = std::all_of(pos[i].tables.begin(), pos[i].tables.end(),
                              [&](const Miller& m) { return cl.ops.is_systematically_absent(m); })
                      ? 1
                      : 0;
      n_absent += absent[i];
    }
    Scored sc;
    ExtinctionCandidate& c = sc.c;
    c.symbol = extinction_symbol(*cl.representative, cl.ops, s.system);
    c.setting = setting_text(*cl.representative, s.system, reverse);
    // The groups by number, each symbol once (origin choices share theirs).
    std::vector<std::pair<int, std::string>> named;
    for (const gemmi::SpaceGroup* g : cl.groups) named.emplace_back(g->number, g->hm);
    std::stable_sort(named.begin(), named.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    for (const auto& [number, hm] : named) {
      if (c.space_groups.empty() || c.space_groups.back() != number) {
        c.space_groups.push_back(number);
      }
      if (std::find(c.hm_symbols.begin(), c.hm_symbols.end(), hm) == c.hm_symbols.end()) {
        c.hm_symbols.push_back(hm);
      }
    }
    for (std::size_t j = 0; j < e.line_positions.size(); ++j) {
      const auto& at = e.line_positions[j];
      if (std::all_of(at.begin(), at.end(), [&](std::size_t i) { return absent[i] != 0; })) {
        c.contradicting_lines.push_back(e.line_numbers[j]);
      }
    }
    // The isolated positions a symbol allows are each seen with one chance (the pattern's),
    // those it forbids never (a line there is counted above).
    int allowed = 0, missed = 0;
    for (std::size_t j = 0; j < e.isolated.size(); ++j) {
      const std::size_t i = e.isolated[j];
      if (absent[i] != 0) continue;
      ++allowed;
      if (e.isolated_observed[j] == 0) {
        ++missed;
        // Shown by an allowed reflection of the place.
        const Position& p = pos[i];
        std::size_t k = 0;
        while (k + 1 < p.tables.size() && cl.ops.is_systematically_absent(p.tables[k])) ++k;
        c.unobserved_reflections.push_back({p.hkl[k][0], p.hkl[k][1], p.hkl[k][2], p.two_theta});
      }
    }
    sc.nll = -(missed * std::log(seen_missed) + (allowed - missed) * std::log(1 - seen_missed) +
               static_cast<double>(c.contradicting_lines.size()) * std::log(kForbiddenLineChance));
    sc.absent = n_absent;
    scored.push_back(std::move(sc));
  }
  // Best first; of two the data cannot tell apart, the one that forbids more (the common
  // space groups have screw axes and glide planes), then the lower group number.
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
    if (std::fabs(a.nll - b.nll) > 1e-9) return a.nll < b.nll;
    if (a.absent != b.absent) return a.absent > b.absent;
    return a.c.space_groups.front() < b.c.space_groups.front();
  });
  for (Scored& sc : scored) {
    sc.c.score = sc.nll - scored.front().nll;
    out.push_back(std::move(sc.c));
  }
  return out;
}

}  // namespace gridex::index
