// The searches find known cells from lines computed from them, in the setting they scan.
#include <gtest/gtest.h>

#include <sched.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "records/writer.hpp"
#include "search/searches.hpp"
#include "search_fixture.hpp"

namespace gridex {
namespace {

using testing::Cell;
using testing::RecordingHandover;

enum class Sys { Cubic, Tetragonal, Hexagonal, Orthorhombic, Monoclinic };

struct Limits {
  double AMAX, BMAX, CMAX, VMIN, VMAX, BETMIN = 90, BETMAX = 130;
};

// Runs one search over one volume range with the arguments the search plan derives.
void run(Sys sys, SearchState& S, const Limits& lim, StringSink& listing, Handover& handover,
         const SearchOptions& options = {}) {
  SearchContext ctx{listing, handover, options};
  S.VOLMIN = static_cast<float>(lim.VMIN);
  S.VOLMAX = static_cast<float>(lim.VMAX);
  S.VOLSOL = S.VOLMAX;
  const float AMIN = S.DOBS(1) - S.ERRD(1);
  const bool second = std::fabs(S.DOBS(1) / S.DOBS(2) - 2.0f) < 0.0005f;
  const float BMIN = second ? S.DOBS(3) - S.ERRD(3) : S.DOBS(2) - S.ERRD(2);
  const float CMIN = 2.5f;
  auto steps = [](double hi, double lo) { return static_cast<INTEGER>((hi - lo) / 0.5 + 1); };
  switch (sys) {
    case Sys::Cubic:
      CUBIQU(S, ctx, AMIN, static_cast<float>(lim.AMAX), steps(lim.AMAX, AMIN));
      break;
    case Sys::Tetragonal:
    case Sys::Hexagonal:
      TETHEX(S, ctx, CMIN, BMIN, steps(lim.CMAX, CMIN), sys == Sys::Hexagonal ? 1 : -1);
      break;
    case Sys::Orthorhombic:
      ORTHOR(S, ctx, AMIN, BMIN, CMIN, steps(lim.AMAX, AMIN), steps(lim.BMAX, BMIN),
             steps(lim.CMAX, CMIN));
      break;
    case Sys::Monoclinic:
      MONOC(S, ctx, BMIN, steps(lim.AMAX, BMIN), steps(lim.BMAX, 2.5), 2.5f, steps(lim.CMAX, CMIN),
            static_cast<float>(lim.BETMAX * S.DEGRAD), static_cast<float>(lim.BETMIN * S.DEGRAD));
      break;
  }
}

struct Case {
  const char* name;
  Sys sys;
  Cell cell;
  int lines;
  bool (*allowed)(int, int, int);
  Limits lim;
};

const Case kCases[] = {
    {"NaCl, face-centred cubic",
     Sys::Cubic,
     {5.6393, 5.6393, 5.6393, 90},
     10,
     [](int h, int k, int l) { return (h % 2 == k % 2) && (k % 2 == std::abs(l) % 2); },
     {7, 7, 7, 0, 400}},
    {"pyrope, body-centred cubic",
     Sys::Cubic,
     {11.412, 11.412, 11.412, 90},
     17,
     [](int h, int k, int l) { return (h + k + l) % 2 == 0; },
     {13, 13, 13, 1200, 1600}},
    {"rutile, primitive tetragonal",
     Sys::Tetragonal,
     {4.593, 4.593, 2.959, 90},
     11,
     testing::any,
     {6, 6, 6, 0, 400}},
    {"anatase, body-centred tetragonal",
     Sys::Tetragonal,
     {3.785, 3.785, 9.514, 90},
     11,
     [](int h, int k, int l) { return (h + k + l) % 2 == 0; },
     {11, 11, 11, 0, 400}},
    {"ZnO, hexagonal close-packed",
     Sys::Hexagonal,
     {3.253, 3.253, 5.213, 90, true},
     10,
     [](int h, int k, int l) { return !(h == 0 && k == 0 && l % 2); },
     {7, 7, 7, 0, 400}},
    {"KAsF6, rhombohedral in hexagonal axes",
     Sys::Hexagonal,
     {7.348, 7.348, 7.274, 90, true},
     17,
     [](int h, int k, int l) { return ((-h + k + l) % 3 + 3) % 3 == 0; },
     {9, 9, 9, 0, 400}},
    {"LiFePO4, primitive orthorhombic",
     Sys::Orthorhombic,
     {10.332, 6.010, 4.787, 90},
     20,
     testing::any,
     {12, 8, 6, 0, 400}},
    {"Ni3Sn2, C-centred orthorhombic",
     Sys::Orthorhombic,
     {12.603, 11.657, 4.152, 90},
     20,
     [](int h, int, int l) { return (h + l) % 2 == 0; },
     {14, 13, 6, 400, 800}},
    {"Fe2(PO4)2, primitive monoclinic",
     Sys::Monoclinic,
     {7.416, 14.181, 6.4, 95.43},
     20,
     testing::any,
     {9, 16, 8, 400, 800, 90, 125}},
    {"jadeite, centred monoclinic",
     Sys::Monoclinic,
     {9.29355, 8.5657, 5.2242, 104.82587},
     20,
     [](int h, int k, int l) { return ((h + k + l) % 2 + 2) % 2 == 0; },
     {11, 10, 7, 0, 800, 90, 130}},
};

TEST(Searches, FindKnownCells) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SearchState S = testing::lines_of(c.cell, c.lines, c.allowed);
    StringSink listing;
    RecordingHandover h;
    // Every hand-over: each line has a candidate, the list of a line ends at a free slot
    // before the last cleared one, and candidates follow the enumeration order.
    h.inspect = [&](const SearchState& st, int ISYST) {
      const int usable = ISYST >= 4 ? 10 : 5;
      for (int i = 1; i <= st.NRAIES; ++i) {
        ASSERT_GE(st.QC(i, 1), 0.0f);
        ASSERT_LT(st.QC(i, usable + 1), 0.0f);
        for (int j = 2; j <= usable && st.QC(i, j) >= 0.0f; ++j) {
          const auto key = [&](int jj) {
            return std::make_tuple(st.H(i, jj), st.K(i, jj), st.L(i, jj));
          };
          ASSERT_LT(key(j - 1), key(j)) << "line " << i;
        }
      }
    };
    run(c.sys, S, c.lim, listing, h);
    bool hit = false;
    for (const auto& f : h.found) {
      hit = hit || (std::fabs(f.A - c.cell.a) < 0.05 && std::fabs(f.C - c.cell.c) < 0.05 &&
                    (c.cell.hexagonal || std::fabs(f.B - c.cell.b) < 0.05) &&
                    std::fabs(f.BETA - (c.cell.hexagonal ? 90.0 : c.cell.beta_deg)) < 0.5);
    }
    std::string cells;
    for (const auto& f : h.found)
      cells += " (" + std::to_string(f.A) + " " + std::to_string(f.B) + " " + std::to_string(f.C) +
               " " + std::to_string(f.BETA) + ")";
    EXPECT_TRUE(hit) << h.found.size() << " cells found:" << cells;
    // A later cell never lies within the exclusion distance of the one before it.
    const double dist = c.sys == Sys::Monoclinic ? 0.1 : 0.25;
    for (std::size_t n = 1; n < h.found.size(); ++n) {
      const auto& p = h.found[n - 1];
      const auto& q = h.found[n];
      const double half = 0.0078125 / 2;
      const bool near = std::fabs(q.A - half - p.A) < dist && std::fabs(q.B - half - p.B) < dist &&
                        std::fabs(q.C - half - p.C) < dist &&
                        std::fabs(q.BETA - p.BETA) < 0.009 * 180 / M_PI;
      EXPECT_FALSE(near) << "cells " << n << " and " << n + 1;
    }
    ASSERT_GE(listing.records.size(), 2u);
    EXPECT_EQ(listing.records[listing.records.size() - 2],
              "0          NOMBRE D ITERATIONS DANS LES 7 DICHOTOMIES");
  }
}

// The records, the hand-overs in their order and the final ceiling of a search of the case.
std::vector<std::string> scan(const Case& c, int threads, bool forced) {
  SearchState S = testing::lines_of(c.cell, c.lines, c.allowed);
  StringSink listing;
  RecordingHandover h(true);
  SearchOptions opt;
  opt.threads = threads;
  opt.force_parallel = forced;
  run(c.sys, S, c.lim, listing, h, opt);
  std::vector<std::string> out = listing.records;
  for (const auto& f : h.found) {
    out.push_back(std::to_string(f.ISYST) + " " + std::to_string(f.NCALC) + " " +
                  std::to_string(f.A) + " " + std::to_string(f.B) + " " + std::to_string(f.C) +
                  " " + std::to_string(f.BETA));
  }
  out.push_back(std::to_string(S.VOLSOL));
  return out;
}

// The parallel path, taken at once on these small problems: the same records and the same
// hand-overs, in the same order, with the ceiling lowered by each, as the plain scan.
TEST(Searches, ForcedParallelScanDecidesAsThePlainOne) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto plain = scan(c, 1, false);
    for (int threads : {1, 2, 5}) {
      SCOPED_TRACE(threads);
      EXPECT_EQ(scan(c, threads, true), plain);
    }
  }
}

// Every thread of the scan on one CPU: the workers lose it to each other all the time while
// they hold batches the replaying thread waits for, which it then takes back and walks itself.
// The same records and hand-overs as the plain scan.
TEST(Searches, ParallelScanOnOneCpuDecidesAsThePlainOne) {
  cpu_set_t was;
  ASSERT_EQ(sched_getaffinity(0, sizeof was, &was), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);  // the workers, made below, inherit it
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scan(c, 4, true), scan(c, 1, false));
  }
  sched_setaffinity(0, sizeof was, &was);
}

// A hand-over that throws in the middle of a parallel scan: the search stops, its workers
// leave the job before the scan's frame goes, and the exception reaches the caller. The same
// workers then serve a whole scan again.
TEST(Searches, AThrowingHandOverStopsTheParallelScanCleanly) {
  struct Thrown {};
  struct Throwing final : Handover {
    int calls = 0, throw_at = 0;
    HandoverReply on_cell(const CellCandidate&) override {
      if (++calls == throw_at) throw Thrown{};
      return {};
    }
  };
  const Case& c = kCases[std::size(kCases) - 2];  // monoclinic: many segments
  const SearchState S0 = testing::lines_of(c.cell, c.lines, c.allowed);
  for (int threads : {2, 5, 8}) {
    SCOPED_TRACE(threads);
    StringSink listing;
    Throwing h;
    SearchContext ctx{listing, h, SearchOptions{threads, false, true}};
    auto search = [&] {
      SearchState S = S0;
      S.VOLMIN = static_cast<float>(c.lim.VMIN);
      S.VOLMAX = S.VOLSOL = static_cast<float>(c.lim.VMAX);
      MONOC(S, ctx, S.DOBS(2) - S.ERRD(2), 14, 28, 2.5f, 12, static_cast<float>(125 * S.DEGRAD),
            static_cast<float>(90 * S.DEGRAD));
    };
    h.throw_at = 1;
    EXPECT_THROW(search(), Thrown);
    h.calls = 0;
    h.throw_at = -1;
    search();
    EXPECT_GE(h.calls, 1);
  }
}

// A number of coarse steps <= 0 scans nothing: only the counts, seven zeros.
TEST(Searches, NoCoarseStepsWritesZeroCounts) {
  SearchState S = testing::lines_of({5.6393, 5.6393, 5.6393, 90}, 10, testing::any);
  std::string zeros(11, ' ');  // ' ', 10X, then 7(3X, I10) of zeros
  for (int i = 0; i < 7; ++i) zeros.append(12, ' ').append("0");
  for (Sys sys : {Sys::Cubic, Sys::Tetragonal, Sys::Orthorhombic, Sys::Monoclinic}) {
    StringSink listing;
    RecordingHandover h;
    run(sys, S, {2, 2, 2, 0, 400, 130, 90}, listing, h);
    ASSERT_FALSE(listing.records.empty());
    EXPECT_EQ(listing.records.back(), zeros);
    EXPECT_TRUE(h.found.empty());
  }
}

// Default β limits: seventeen angular steps, the last from 130.00 to 132.50 degrees.
TEST(Searches, MonoclinicAngularHeadings) {
  SearchState S = testing::lines_of({9.29355, 8.5657, 5.2242, 104.82587}, 20, testing::any);
  StringSink listing;
  RecordingHandover h;
  run(Sys::Monoclinic, S, {4, 4, 4, 0, 10, 90, 130}, listing, h);
  std::vector<std::string> headings;
  for (const auto& r : listing.records) {
    if (r.find("DOMAINE ANGLE EXAMINE") != std::string::npos) headings.push_back(r);
  }
  ASSERT_EQ(headings.size(), 17u);
  EXPECT_EQ(headings.back(), " " + std::string(20, ' ') + "DOMAINE ANGLE EXAMINE :" +
                                 std::string(5, ' ') + "BETA MINIMUM=    130.00DEGRES" +
                                 std::string(5, ' ') + "BETA MAXIMUM=    132.50DEGRES");
}

// A line reached by more reflections than its usable slots keeps the first ten, in
// enumeration order; slot 11 stays free.
TEST(Searches, CandidateSlotsOverflowKeepsTheFirstTen) {
  SearchState S = testing::lines_of({10.332, 6.010, 4.787, 90}, 20, testing::any);
  const int N = S.NRAIES;
  // A wide window on the last line: many reflections reach it.
  S.ERRQ(N) = S.QOBS(N) * 0.4f;
  S.IERRQ(N) = static_cast<INTEGER>(1e8 * double(S.ERRQ(N)));
  StringSink listing;
  RecordingHandover h;
  int full = 0;
  h.inspect = [&](const SearchState& st, int) {
    if (st.QC(N, 10) >= 0.0f) ++full;
    EXPECT_LT(st.QC(N, 11), 0.0f);
  };
  run(Sys::Orthorhombic, S, {12, 8, 6, 0, 400}, listing, h);
  EXPECT_FALSE(h.found.empty());
  EXPECT_GT(full, 0);
}

}  // namespace
}  // namespace gridex

namespace gridex {
namespace {

// β limits at the edges of the accepted range (90° and just below 180°): near 180° the
// angular factors 1/sin²β grow without bound, and the integer bounds saturate instead of
// overflowing; the scan ends with its headings and counts.
TEST(Searches, MonoclinicAtTheEdgesOfTheBetaRange) {
  SearchState S = testing::lines_of({9.29355, 8.5657, 5.2242, 104.82587}, 20, testing::any);
  StringSink listing;
  RecordingHandover h;
  run(Sys::Monoclinic, S, {11, 10, 7, 0, 800, 90, 179.99}, listing, h);
  std::size_t headings = 0;
  for (const auto& r : listing.records)
    headings += r.find("DOMAINE ANGLE EXAMINE") != std::string::npos;
  EXPECT_EQ(headings, 36u);  // (179.99 - 90) / 2.5 + 1, truncated
  EXPECT_EQ(listing.records[listing.records.size() - 2],
            "0          NOMBRE D ITERATIONS DANS LES 7 DICHOTOMIES");
  bool found = false;
  for (const auto& f : h.found) found = found || std::fabs(f.BETA - 104.826) < 0.5;
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace gridex
