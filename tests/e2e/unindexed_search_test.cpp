// The searches on patterns that hold lines of a second phase: allowed K unindexed lines, they
// hand the true cell over with those lines, and only those, without a candidate; with fewer
// allowed they lose it. The true cell and the foreign lines are those of truth.json; the
// state comes from the input data file through the input preparation.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "cells.hpp"
#include "control/input.hpp"
#include "e2e_support.hpp"
#include "records/writer.hpp"
#include "search/search_fixture.hpp"
#include "search/searches.hpp"

namespace gridex {
namespace {

namespace fs = std::filesystem;
using testing::Lattice;
using testing::RecordingHandover;

struct Problem {
  RunInput in;
  SearchState S;
  PlanLimits lim;
  Lattice truth;             // the conventional cell
  std::vector<int> foreign;  // lines of the second phase, 1-based
};

Problem load(const std::string& name) {
  const fs::path dir = fs::path(GRIDEX_DATA_DIR) / name;
  Problem p;
  InputOutcome o = read_input("GRIDEX.DAT", e2e::slurp(dir / "GRIDEX.DAT"));
  EXPECT_TRUE(o.input.has_value()) << o.diagnostic;
  if (!o.input) return p;
  p.in = *o.input;
  StringSink listing, summary;
  prepare_input(p.in, p.S, p.lim, listing, summary);
  const auto truth = nlohmann::json::parse(e2e::slurp(dir / "truth.json"));
  const auto& c = truth.at("conventional_cell");
  p.truth = {c.at("a"), c.at("b"), c.at("c"), c.at("alpha"), c.at("beta"), c.at("gamma")};
  const auto& lines = truth.at("lines");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].contains("impurity")) p.foreign.push_back(static_cast<int>(i + 1));
  }
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(p.S.NRAIES));
  return p;
}

enum class Sys { Cubic, Orthorhombic, Monoclinic };

struct Outcome {
  std::vector<RecordingHandover::Found> found;
  std::vector<std::vector<int>> unindexed;  // lines without candidate, per cell handed over
  std::vector<std::string> listing;
};

// The search of the first volume range from the input's smallest volume, as the search plan
// calls it. With `lower`, each cell handed over lowers VOLSOL to its volume, as a report does.
Outcome search(const Problem& p, Sys sys, int K, int threads, bool lower = false) {
  SearchState S = p.S;
  S.max_unindexed = K;
  S.VOLMIN = p.in.VMIN;
  S.VOLMAX = std::min(p.in.VMIN + 400.0f, p.in.VMAX);
  StringSink listing;
  RecordingHandover handover(lower);
  Outcome out;
  handover.inspect = [&](const SearchState& st, int) {
    std::vector<int> without;
    for (int i = 1; i <= st.NRAIES; ++i) {
      if (st.QC(i, 1) < 0.0f) without.push_back(i);
    }
    EXPECT_LE(static_cast<int>(without.size()), K);
    out.unindexed.push_back(without);
  };
  SearchContext ctx{listing, handover, threads};
  if (sys == Sys::Cubic) {
    CUBIQU(S, ctx, p.lim.AMIN, p.in.AMAX, p.lim.NA);
  } else if (sys == Sys::Orthorhombic) {
    ORTHOR(S, ctx, p.lim.AMIN, p.lim.BMIN, p.lim.CMIN, p.lim.NA, p.lim.NB, p.lim.NC);
  } else {
    PlanLimits lim = p.lim;
    prepare_monoclinic(p.in, S, lim);
    MONOC(S, ctx, lim.BMIN, lim.NA, lim.NB, lim.CMIN, lim.NC, lim.BETMAX, lim.BETMIN);
  }
  out.found = handover.found;
  out.listing = listing.records;
  return out;
}

// The cells handed over that are the true one, with their lines without candidate.
std::vector<std::vector<int>> true_cells(const Problem& p, const Outcome& o) {
  std::vector<std::vector<int>> hits;
  for (std::size_t n = 0; n < o.found.size(); ++n) {
    const auto& f = o.found[n];
    const Lattice x{f.A, f.B, f.C, 90.0, f.BETA, 90.0};
    if (testing::same_lattice(x, p.truth)) hits.push_back(o.unindexed[n]);
  }
  return hits;
}

struct Case {
  const char* name;
  Sys sys;
  int K;  // the number of foreign lines
};
const Case kCases[] = {
    {"imperfect/nacl-impurity1", Sys::Cubic, 1},
    {"imperfect/lifepo4-impurity2", Sys::Orthorhombic, 2},
};

TEST(UnindexedLines, TrueCellHandedOverWithItsForeignLinesUnindexed) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Problem p = load(c.name);
    ASSERT_EQ(static_cast<int>(p.foreign.size()), c.K);
    const auto hits = true_cells(p, search(p, c.sys, c.K, 1));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0], p.foreign);
    // One unindexed line fewer allowed, the true cell is lost (K - 1 = 0: the classic test).
    EXPECT_TRUE(true_cells(p, search(p, c.sys, c.K - 1, 1)).empty());
  }
}

// The parallel scan hands the same cells over in the same order, with the same candidates
// missing, and writes the same records, each cell lowering VOLSOL: the monoclinic search of
// jadeite over the range of its cell (400 to 800 Å³), one line allowed unindexed.
TEST(UnindexedLines, SameCellsWithOneTwoAndFiveThreads) {
  Problem p = load("jadeite");
  p.in.VMIN = 400.0f;
  const Outcome one = search(p, Sys::Monoclinic, 1, 1, true);
  ASSERT_GE(one.found.size(), 2u);
  for (int threads : {2, 5}) {
    SCOPED_TRACE(threads);
    const Outcome many = search(p, Sys::Monoclinic, 1, threads, true);
    ASSERT_EQ(many.found.size(), one.found.size());
    for (std::size_t n = 0; n < one.found.size(); ++n) {
      const auto &x = one.found[n], &y = many.found[n];
      EXPECT_EQ(std::tie(x.ISYST, x.NPARAM, x.NCALC, x.A, x.B, x.C, x.BETA),
                std::tie(y.ISYST, y.NPARAM, y.NCALC, y.A, y.B, y.C, y.BETA))
          << "cell " << n + 1;
    }
    EXPECT_EQ(many.unindexed, one.unindexed);
    EXPECT_EQ(many.listing, one.listing);
  }
}

}  // namespace
}  // namespace gridex
