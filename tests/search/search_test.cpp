// The searches find known cells from lines computed from them, in the setting they scan.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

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
RecordingHandover run(Sys sys, SearchState& S, const Limits& lim, StringSink& listing,
                      bool lower = false) {
  RecordingHandover handover(lower);
  SearchContext ctx{listing, handover};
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
      MONOC(S, ctx, BMIN, steps(lim.AMAX, BMIN), steps(lim.BMAX, 2.5), 2.5f,
            steps(lim.CMAX, CMIN), static_cast<float>(lim.BETMAX * S.DEGRAD),
            static_cast<float>(lim.BETMIN * S.DEGRAD));
      break;
  }
  return handover;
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
    {"NaCl, face-centred cubic", Sys::Cubic, {5.6393, 5.6393, 5.6393, 90}, 10,
     [](int h, int k, int l) { return (h % 2 == k % 2) && (k % 2 == std::abs(l) % 2); },
     {7, 7, 7, 0, 400}},
    {"pyrope, body-centred cubic", Sys::Cubic, {11.412, 11.412, 11.412, 90}, 17,
     [](int h, int k, int l) { return (h + k + l) % 2 == 0; }, {13, 13, 13, 1200, 1600}},
    {"rutile, primitive tetragonal", Sys::Tetragonal, {4.593, 4.593, 2.959, 90}, 11,
     testing::any, {6, 6, 6, 0, 400}},
    {"anatase, body-centred tetragonal", Sys::Tetragonal, {3.785, 3.785, 9.514, 90}, 11,
     [](int h, int k, int l) { return (h + k + l) % 2 == 0; }, {11, 11, 11, 0, 400}},
    {"ZnO, hexagonal close-packed", Sys::Hexagonal, {3.253, 3.253, 5.213, 90, true}, 10,
     [](int h, int k, int l) { return !(h == 0 && k == 0 && l % 2); }, {7, 7, 7, 0, 400}},
    {"KAsF6, rhombohedral in hexagonal axes", Sys::Hexagonal, {7.348, 7.348, 7.274, 90, true},
     17, [](int h, int k, int l) { return ((-h + k + l) % 3 + 3) % 3 == 0; }, {9, 9, 9, 0, 400}},
    {"LiFePO4, primitive orthorhombic", Sys::Orthorhombic, {10.332, 6.010, 4.787, 90}, 20,
     testing::any, {12, 8, 6, 0, 400}},
    {"Ni3Sn2, C-centred orthorhombic", Sys::Orthorhombic, {12.603, 11.657, 4.152, 90}, 20,
     [](int h, int, int l) { return (h + l) % 2 == 0; }, {14, 13, 6, 400, 800}},
    {"Fe2(PO4)2, primitive monoclinic", Sys::Monoclinic, {7.416, 14.181, 6.4, 95.43}, 20,
     testing::any, {9, 16, 8, 400, 800, 90, 125}},
    {"jadeite, centred monoclinic", Sys::Monoclinic, {9.29355, 8.5657, 5.2242, 104.82587}, 20,
     [](int h, int k, int l) { return ((h + k + l) % 2 + 2) % 2 == 0; },
     {11, 10, 7, 0, 800, 90, 130}},
};

TEST(Searches, FindKnownCells) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SearchState S = testing::lines_of(c.cell, c.lines, c.allowed);
    StringSink listing;
    const RecordingHandover h = run(c.sys, S, c.lim, listing);
    bool hit = false;
    for (const auto& f : h.found) {
      hit = hit || (std::fabs(f.A - c.cell.a) < 0.05 && std::fabs(f.C - c.cell.c) < 0.05 &&
                    (c.cell.hexagonal || std::fabs(f.B - c.cell.b) < 0.05) &&
                    std::fabs(f.BETA - (c.cell.hexagonal ? 90.0 : c.cell.beta_deg)) < 0.5);
    }
    std::string cells;
    for (const auto& f : h.found)
      cells += " (" + std::to_string(f.A) + " " + std::to_string(f.B) + " " + std::to_string(f.C) + " " + std::to_string(f.BETA) + ")";
    EXPECT_TRUE(hit) << h.found.size() << " cells found:" << cells;
    ASSERT_GE(listing.records.size(), 2u);
    EXPECT_EQ(listing.records[listing.records.size() - 2],
              "0          NOMBRE D ITERATIONS DANS LES 7 DICHOTOMIES");
  }
}

}  // namespace
}  // namespace gridex
