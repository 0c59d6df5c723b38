// The reduced-cell comparison that the whole-run tests rely on.
#include <gtest/gtest.h>

#include "cells.hpp"

namespace gridex::testing {
namespace {

TEST(ReducedCells, EquivalentSettingsAgree) {
  // Jadeite: the C-centred cell and the I-centred setting the searches scan (a' = a + c).
  EXPECT_TRUE(same_lattice({9.4242, 8.5657, 5.2242, 90, 107.58, 90},
                           {9.29355, 8.5657, 5.2242, 90, 104.82587, 90}));
  // Axes permuted, β given as 180° - β.
  EXPECT_TRUE(
      same_lattice({6.4, 14.181, 7.416, 90, 95.43, 90}, {7.416, 14.181, 6.4, 90, 84.57, 90}));
  // Hexagonal cell with γ = 120° or 60°.
  EXPECT_TRUE(same_lattice({3.253, 3.253, 5.213, 90, 90, 120}, {3.253, 3.253, 5.213, 90, 90, 60}));
  // The rhombohedral primitive cell of a face-centred cube is a different lattice than the cube.
  EXPECT_FALSE(
      same_lattice({5.6393, 5.6393, 5.6393, 90, 90, 90}, {3.98759, 3.98759, 3.98759, 60, 60, 60}));
  // A supercell is not the same lattice.
  EXPECT_FALSE(
      same_lattice({5.6393, 5.6393, 11.2786, 90, 90, 90}, {5.6393, 5.6393, 5.6393, 90, 90, 90}));
}

TEST(ReducedCells, SummaryRecordParses) {
  const auto r = parse_summary_record(
      "    5.6393   5.6393   5.6393  90.0000  90.0000  90.0000    179.34  52.3    10");
  ASSERT_TRUE(r);
  EXPECT_DOUBLE_EQ(r->cell.a, 5.6393);
  EXPECT_DOUBLE_EQ(r->volume, 179.34);
  EXPECT_DOUBLE_EQ(r->M, 52.3);
  EXPECT_EQ(r->lines, 10);
}

}  // namespace
}  // namespace gridex::testing
