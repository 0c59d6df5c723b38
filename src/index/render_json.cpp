/*
 * Turns a finished RunReport into JSON text by building a tree of objects, with one small builder
 * per struct, nested as the structs are: a lattice asks for its settings, and a setting for its
 * cells, figures, lines and reflections. The builders share no state and only read their argument,
 * so the one order that matters is that of the assignments, which becomes the key order of the
 * output. Doubles go through number(), while integers, flags and strings are assigned directly.
 * Text is produced once, at the very end, from the complete tree.
 */
#include "index/render_json.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

namespace gridex::index {
namespace {

// ordered_json keeps keys in the order they are set: the order docs/json.md gives.
using Json = nlohmann::ordered_json;

// JSON has no infinity or NaN: they are written as null, on purpose here rather than left to
// the library's serializer.
Json number(double v) {
  // Both branches are spelled as Json because the conditional operator needs a common type. The
  // key stays in place: an infinite M20 gives "m20": null.
  return std::isfinite(v) ? Json(v) : Json(nullptr);
}

// Also used for standard deviations, where an angle of 0 means tied or fixed, not an angle of
// zero.
Json cell_json(const Cell& c) {
  Json j = Json::object();
  j["a"] = number(c.a);
  j["b"] = number(c.b);
  j["c"] = number(c.c);
  j["alpha"] = number(c.alpha);
  j["beta"] = number(c.beta);
  j["gamma"] = number(c.gamma);
  return j;
}

// Json::array states the type outright instead of leaving the braces to the library's choice
// between array and object.
Json hkl_json(int h, int k, int l) {
  return Json::array({h, k, l});
}

// Shared by the run's settings and the profile's, so both lists have one shape. The value stays a
// string even when it reads as a number.
Json run_setting_json(const RunSetting& s) {
  Json j = Json::object();
  j["name"] = s.name;
  j["value"] = s.value;
  j["derived"] = s.derived;
  j["origin"] = s.origin;
  return j;
}

Json peak_json(const PeakLine& p) {
  Json j = Json::object();
  j["number"] = p.number;
  j["two_theta_deg"] = number(p.two_theta);
  j["d_a"] = number(p.d);
  j["q_inv_a2"] = number(p.q);
  j["error_two_theta_deg"] = number(p.error_two_theta);
  // A missing intensity drops the key, while one that is present but not finite gives null, so
  // readers can tell the two apart.
  if (p.intensity) j["intensity"] = number(*p.intensity);
  j["searched"] = p.searched;
  return j;
}

// Writes the peak search's facts and fitted peaks; the plot_ curves stay out of the JSON.
Json profile_json(const PeakSearchReport& p) {
  Json j = Json::object();
  j["format"] = p.format;
  j["points"] = p.points;
  j["two_theta_min_deg"] = number(p.two_theta_min);
  j["two_theta_max_deg"] = number(p.two_theta_max);
  j["step_deg"] = number(p.step);
  j["binned"] = p.binned;
  Json r = Json::object();
  r["ka1_a"] = number(p.radiation.ka1);
  // A ka2 of 0 marks a monochromatic beam, so both Kα2 keys become null rather than a misleading
  // 0, whatever ratio holds.
  r["ka2_a"] = p.radiation.ka2 > 0 ? number(p.radiation.ka2) : Json(nullptr);
  r["ka2_ratio"] = p.radiation.ka2 > 0 ? number(p.radiation.ratio) : Json(nullptr);
  r["origin"] = p.radiation.origin;
  j["radiation"] = r;
  // Starting from Json::array() makes an empty list print as []; a default Json would print as
  // null.
  j["settings"] = Json::array();
  for (const auto& s : p.settings) j["settings"].push_back(run_setting_json(s));
  j["rules"] = p.rules;
  j["peaks"] = Json::array();
  for (const FoundPeak& f : p.peaks) {
    Json k = Json::object();
    k["two_theta_deg"] = number(f.two_theta);
    k["sigma_deg"] = number(f.sigma);
    k["error_deg"] = number(f.error);
    k["height"] = number(f.height);
    k["area"] = number(f.area);
    k["intensity"] = number(f.intensity);
    k["fwhm_deg"] = number(f.fwhm);
    k["significance"] = number(f.significance);
    // Derived from the reason text, so the flag and left_out cannot disagree.
    k["searched"] = f.left_out.empty();
    k["left_out"] = f.left_out;
    j["peaks"].push_back(k);
  }
  return j;
}

Json step_json(const StrategyStep& s) {
  Json j = Json::object();
  j["description"] = s.description;
  j["max_unindexed"] = s.max_unindexed;
  j["zero_shift_max_deg"] = number(s.zero_shift_max);
  j["convinced"] = s.convinced;
  j["time_s"] = number(s.seconds);
  if (s.searched_in_step) j["searched_in_step"] = *s.searched_in_step;
  if (s.best) {
    Json b = Json::object();
    b["bravais"] = s.best->bravais;
    b["volume_a3"] = number(s.best->volume);
    b["m20"] = number(s.best->M20);
    b["unindexed"] = s.best->unindexed;
    j["best_lattice"] = b;
  } else {
    // Unlike searched_in_step, this key is kept as null when the step has no best lattice.
    j["best_lattice"] = nullptr;
  }
  return j;
}

// Unindexed lines are written with the same keys, so hkl must be read together with indexed.
Json line_json(const IndexedLine& l) {
  Json j = Json::object();
  j["number"] = l.number;
  j["indexed"] = l.indexed;
  j["hkl"] = hkl_json(l.h, l.k, l.l);
  j["two_theta_obs_deg"] = number(l.two_theta_obs);
  j["two_theta_calc_deg"] = number(l.two_theta_calc);
  j["delta_two_theta_deg"] = number(l.delta_two_theta);
  j["d_obs_a"] = number(l.d_obs);
  j["d_calc_a"] = number(l.d_calc);
  j["q_obs_inv_a2"] = number(l.q_obs);
  j["q_calc_inv_a2"] = number(l.q_calc);
  j["multiplicity"] = l.multiplicity;
  return j;
}

Json reflection_json(const Reflection& r) {
  Json j = Json::object();
  j["hkl"] = hkl_json(r.h, r.k, r.l);
  j["two_theta_deg"] = number(r.two_theta);
  j["d_a"] = number(r.d);
  return j;
}

// Holds two sets of figures over different line counts: m_n and f_n go with n, m20 and f20 with
// figure_lines. The ranking inputs M20_rank and evidence_sum are not written.
Json figures_json(const Setting& s) {
  Json j = Json::object();
  j["n"] = s.n;
  j["n_calc"] = s.n_calc;
  j["m_n"] = number(s.m_n);
  j["f_n"] = number(s.f_n);
  j["credit"] = number(s.credit);
  j["classic_accepted"] = s.classic_accepted;
  j["m20"] = number(s.M20);
  j["f20"] = number(s.F20);
  j["f20_mean_delta_two_theta_deg"] = number(s.F20_mean_delta);
  j["f20_n_calc"] = s.F20_ncalc;
  j["figure_lines"] = s.figures_lines;
  j["unindexed"] = s.unindexed;
  return j;
}

Json setting_json(const Setting& s) {
  Json j = Json::object();
  j["system"] = system_name(s.system);
  j["refined"] = s.refined;
  j["cell"] = cell_json(s.cell);
  j["sigma"] = cell_json(s.sigma);
  j["volume_a3"] = number(s.volume);
  if (s.Z) j["z"] = *s.Z;
  j["volume_range_a3"] = Json::object();
  j["volume_range_a3"]["min"] = number(s.volume_range_min);
  j["volume_range_a3"]["max"] = number(s.volume_range_max);
  j["figures"] = figures_json(s);
  j["zero_shift_deg"] = number(s.zero_shift);
  j["zero_shift_sigma_deg"] = number(s.zero_shift_sigma);
  j["lines"] = Json::array();
  for (const auto& l : s.lines) j["lines"].push_back(line_json(l));
  j["reflections"] = Json::array();
  for (const auto& r : s.reflections) j["reflections"].push_back(reflection_json(r));
  return j;
}

Json extinction_json(const ExtinctionCandidate& c) {
  Json j = Json::object();
  j["symbol"] = c.symbol;
  j["space_groups"] = c.space_groups;
  j["hm_symbols"] = Json::array();
  for (const std::string& hm : c.hm_symbols) j["hm_symbols"].push_back(hm);
  j["setting"] = c.setting;
  j["score"] = number(c.score);
  j["contradicting_lines"] = c.contradicting_lines;
  j["unobserved_reflections"] = Json::array();
  for (const auto& u : c.unobserved_reflections) {
    Json r = Json::object();
    r["hkl"] = hkl_json(u.h, u.k, u.l);
    r["two_theta_deg"] = number(u.two_theta);
    j["unobserved_reflections"].push_back(r);
  }
  return j;
}

Json lattice_json(const Lattice& l) {
  const Bravais& b = l.bravais;
  Json j = Json::object();
  j["rank"] = l.rank;
  j["bravais"] = b.symbol;
  // The char is made a one-letter string because the library would store a bare char as an
  // integer: 'P' would print as 80.
  j["centring"] = std::string(1, b.centring);
  j["conventional_cell"] = cell_json(b.conventional);
  j["reduced_cell"] = cell_json(b.reduced);
  j["primitive_volume_a3"] = number(b.primitive_volume);
  // A base-10 logarithm: 3 stands for odds of 1000 to 1.
  j["evidence_log10"] = number(l.evidence);
  if (b.near_symbol) j["near_bravais"] = *b.near_symbol;
  if (b.near_conventional) j["near_conventional_cell"] = cell_json(*b.near_conventional);
  j["note"] = b.note;
  // The relation means something only beside the rank it refers to, so the two keys appear or are
  // absent together.
  if (l.related_to) {
    j["related_to"] = *l.related_to;
    j["relation"] = l.relation;
  }
  // No candidates means no key at all, whereas settings below is written even when empty.
  if (!l.extinction_candidates.empty()) {
    j["extinction_candidates"] = Json::array();
    for (const auto& c : l.extinction_candidates) {
      j["extinction_candidates"].push_back(extinction_json(c));
    }
  }
  j["settings"] = Json::array();
  for (const auto& s : l.settings) j["settings"].push_back(setting_json(s));
  return j;
}

}  // namespace

std::string render_json(const RunReport& r) {
  Json j = Json::object();
  j["schema_version"] = kJsonSchemaVersion;
  j["program_version"] = r.program_version;
  j["input_file"] = r.input_file;
  j["title"] = r.title;
  j["wavelength_a"] = number(r.wavelength);
  j["settings"] = Json::array();
  for (const auto& s : r.settings) j["settings"].push_back(run_setting_json(s));
  j["peaks"] = Json::array();
  for (const auto& p : r.peaks) j["peaks"].push_back(peak_json(p));
  j["notes"] = r.notes;
  if (r.profile) j["profile"] = profile_json(*r.profile);
  j["strategy"] = Json::array();
  for (const auto& s : r.strategy) j["strategy"].push_back(step_json(s));
  j["lattices"] = Json::array();
  for (const auto& l : r.lattices) j["lattices"].push_back(lattice_json(l));
  j["run_time_s"] = number(r.seconds);
  j["complete"] = r.complete;
  return j.dump(2, ' ', false, Json::error_handler_t::replace) + '\n';
}

}  // namespace gridex::index
