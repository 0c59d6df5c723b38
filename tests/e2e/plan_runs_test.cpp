// The search plan in whole runs, with the real searches and the real refinement: the
// monoclinic pass that runs alone when no crystal system is requested, and the volume ranges
// of both passes when nothing is found.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cells.hpp"
#include "e2e_support.hpp"

namespace gridex::e2e {
namespace {

using testing::accepted_reports;
using testing::json_cell;
using testing::Lattice;
using testing::parse_summary_record;
using testing::same_lattice;
using testing::SummaryRecord;

// The bundled problem with records replaced (1-based record numbers).
std::string edited(const std::string& name, const std::vector<std::pair<int, std::string>>& by) {
  std::vector<std::string> recs;
  const std::string text = bundled(name);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find("\r\n", at);
    recs.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  for (const auto& [n, r] : by) recs.at(static_cast<std::size_t>(n - 1)) = r;
  std::string out;
  for (const std::string& r : recs) out += r + "\r\n";
  return out;
}

std::string trimmed(const std::string& f) {
  return f.substr(f.find_first_not_of(' '));
}

// The plan's records of a listing as tokens: "R<min>-<max>" a range header, C T H O M the
// system headers, P "PAS  D INDEXATION", E1 and E2 the end lines of the two passes.
std::string skeleton(const std::vector<std::string>& listing) {
  std::string out;
  auto add = [&](const std::string& t) {
    if (!out.empty()) out += ' ';
    out += t;
  };
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"     SYSTEME CUBIQUE", "C"},      {"     SYSTEME TETRAGONAL", "T"},
      {"     SYSTEME HEXAGONAL", "H"},    {"     SYSTEME ORTHORHOMBIQUE", "O"},
      {"     SYSTEME MONOCLINIQUE", "M"}, {std::string(52, ' ') + "PAS  D INDEXATION", "P"}};
  for (const std::string& r : listing) {
    if (r.rfind("0                    VOLUME MINIMUM=", 0) == 0 && r.size() == 87) {
      std::string range = "R";
      range += trimmed(r.substr(36, 9));
      range += '-';
      range += trimmed(r.substr(74, 9));
      add(range);
    } else if (r.rfind("0     FIN DE LA RECHERCHE D UNE SOLUTION CUBIQUE", 0) == 0) {
      add("E1");
    } else if (r.rfind("0     FIN DE LA RECHERCHE D UNE SOLUTION MONOCLINIQUE", 0) == 0) {
      add("E2");
    } else {
      for (const auto& [text, token] : headers) {
        if (r == text) add(token);
      }
    }
  }
  return out;
}

// The β steps of the angular headings of the listing, "lo-hi" in degrees as written.
std::vector<std::string> angular_steps(const std::vector<std::string>& listing) {
  std::vector<std::string> out;
  const std::string head = std::string(21, ' ') + "DOMAINE ANGLE EXAMINE :     BETA MINIMUM=";
  for (const std::string& r : listing) {
    if (r.rfind(head, 0) == 0 && r.size() == 112) {
      std::string step = trimmed(r.substr(62, 10));
      step += '-';
      step += trimmed(r.substr(96, 10));
      out.push_back(step);
    }
  }
  return out;
}

std::vector<SummaryRecord> cells_of(const std::vector<std::string>& summary) {
  std::vector<SummaryRecord> cells;
  for (std::size_t i = 6; i < summary.size(); ++i) {
    const auto r = parse_summary_record(summary[i]);
    EXPECT_TRUE(r.has_value()) << "summary record " << i + 1 << ": " << summary[i];
    if (r) cells.push_back(*r);
  }
  return cells;
}

TEST(PlanRuns, NoSystemRequestedRunsTheMonoclinicPassAloneWithTheBetaLimitsAsRead) {
  // Fe2P2O7·2H2O (monoclinic, β = 95.43°) with ICUB to IMONO all zero and β from 95° to 120°.
  Sandbox box;
  spit(box / "GRIDEX.DAT",
       edited("fe2o9p2h4",
              {{2, "20 2 0 0 0 0 0"},
               {3, "      9.00     16.00      8.00      0.00    800.00     95.00    120.00"}}));
  const RunResult run = box.run();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const auto listing = crlf_records(slurp(box / "GRIDEX.RES"));
  const auto summary = crlf_records(slurp(box / "gridex.sum"));

  // The limits box of the form without β (IMONO = 0), "A MAXIMUM =" spelled with M.
  const std::string indent(24, ' ');
  const std::vector<std::string> box_rows = {
      indent + "-- LIMITES SUR LES PARAMETRES --        ------ LIMITES SUR LE VOLUME -----",
      indent + "\\       A MAXIMUM =  9.00      \\        \\" + std::string(32, ' ') + "\\"};
  for (const std::string& row : box_rows) {
    EXPECT_NE(std::find(listing.begin(), listing.end(), row), listing.end()) << row;
  }
  for (const std::string& r : listing) {
    EXPECT_EQ(r.find("A MAXIMUN ="), std::string::npos) << r;
    EXPECT_EQ(r.find("BETA MINIMUM ="), std::string::npos) << r;
  }

  // No first pass and no end line of it; the cell found in the second range ends the pass.
  EXPECT_EQ(skeleton(listing), "R0.00-400.00 M P R400.00-800.00 M E2");
  // β as read: eleven steps of 2.5° from 95° in each range, 95° to 122.5°.
  std::vector<std::string> steps;
  for (int i = 0; i < 11; ++i) {
    char lo[16], hi[16];
    std::snprintf(lo, sizeof lo, "%.2f", 95 + 2.5 * i);
    std::snprintf(hi, sizeof hi, "%.2f", 97.5 + 2.5 * i);
    std::string step = lo;
    step += '-';
    step += hi;
    steps.push_back(step);
  }
  std::vector<std::string> both = steps;
  both.insert(both.end(), steps.begin(), steps.end());
  EXPECT_EQ(angular_steps(listing), both);

  // The true cell, as a reduced cell, refined and accepted.
  const std::string truth = slurp(fs::path(GRIDEX_DATA_DIR) / "fe2o9p2h4" / "truth.json");
  const auto conventional = json_cell(truth, "conventional_cell");
  ASSERT_TRUE(conventional.has_value());
  const auto cells = cells_of(summary);
  const auto accepted = accepted_reports(listing);
  ASSERT_EQ(cells.size(), accepted.size());
  bool found = false;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    EXPECT_NE(cells[i].cell.beta, 90.0) << "a monoclinic cell";
    found = found || (accepted[i] && same_lattice(cells[i].cell, *conventional));
  }
  EXPECT_TRUE(found);
}

TEST(PlanRuns, Span800WithoutSolutionSearchesTwoFirstPassRangesAndThreeMonoclinic) {
  // The lines of Fe2P2O7·2H2O with BMAX = 13 Å, below its b of 14.18 Å: every system is
  // searched and nothing is found from 0 to 800 Å³.
  Sandbox box;
  spit(box / "GRIDEX.DAT",
       edited("fe2o9p2h4",
              {{3, "      9.00     13.00      8.00      0.00    800.00     90.00    125.00"}}));
  const RunResult run = box.run();
  ASSERT_EQ(run.status, 0) << run.err;
  const auto listing = crlf_records(slurp(box / "GRIDEX.RES"));
  EXPECT_EQ(skeleton(listing),
            "R0.00-400.00 C P T P H P O P R400.00-800.00 C P T P H P O P E1 "
            "R0.00-400.00 M P R400.00-800.00 M P R800.00-800.00 M P E2");
  EXPECT_EQ(crlf_records(slurp(box / "gridex.sum")).size(), 6u) << "the summary header only";

  // The range of zero width at VMAX is searched, not only headed: its level-1 boxes that
  // hold the volume 800 Å³ pass the volume tests and are counted.
  const std::string counts = "0          NOMBRE D ITERATIONS DANS LES 7 DICHOTOMIES";
  const auto last = std::find(listing.rbegin(), listing.rend(), counts);
  ASSERT_NE(last, listing.rend());
  const std::string& niter = *(last.base());  // the record after the heading
  ASSERT_GE(niter.size(), 24u);
  EXPECT_GT(std::stoi(niter.substr(14, 10)), 0) << niter;
}

}  // namespace
}  // namespace gridex::e2e
