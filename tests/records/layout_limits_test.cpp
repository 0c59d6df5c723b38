// Layout texts far beyond any real layout end in a LayoutError, never in a crash: groups
// nested without end once overflowed the stack of the recursive parser.

#include <gtest/gtest.h>

#include <string>

#include "records/layout.hpp"

namespace gridex {
namespace {

std::string nested(std::size_t depth) {
  return std::string(depth, '(') + "I5" + std::string(depth, ')');
}

TEST(LayoutLimits, GroupsNestTo100Levels) {
  // The outermost parentheses enclose the whole layout and are no group.
  const Layout deepest(nested(101));
  EXPECT_EQ(deepest.program().size(), 201u);
  EXPECT_EQ(deepest.program().front().op, Layout::Op::GroupBegin);
  EXPECT_EQ(deepest.program()[100].op, Layout::Op::Int);
}

TEST(LayoutLimits, DeeperNestingIsALayoutError) {
  for (const std::size_t depth : {102u, 100'000u, 1'000'000u}) {
    SCOPED_TRACE(depth);
    try {
      const Layout l(nested(depth));
      ADD_FAILURE() << "parsed";
    } catch (const LayoutError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("groups nested deeper than 100 levels at column 102"), std::string::npos)
          << what.substr(what.size() - 80);
    }
  }
}

}  // namespace
}  // namespace gridex
