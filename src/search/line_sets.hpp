#pragma once
// Sets of observed lines as the bits of a 64-bit word (bit i: line i, 1..kMaxLines), as the
// interval tests keep them: their fast paths find the lines a range of Q meets from the
// buckets of the ordered windows.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "search/interval.hpp"

namespace gridex::line_sets {

using i64 = std::int64_t;
using u64 = std::uint64_t;

/// Lines first..last; none when first > last.
constexpr u64 bits(int first, int last) noexcept {
  return first > last ? 0 : ((~u64{0} >> (63 - last)) & (~u64{0} << first));
}

static_assert(kMaxLines + 1 <= 255, "line numbers of the bucket tables are bytes");

/// The lines that [QL, QU] meets, for ordered windows: from the first line with hi >= QL to
/// the last with lo <= QU. The range must reach the windows still open in its stage (QL <=
/// hi of the highest, QU >= lo of the lowest), which bounds both scans and keeps QL below the
/// last bucket.
inline u64 lines_met(const LineWindows& W, i64 QL, i64 QU) noexcept {
  int a = W.first_hi[static_cast<std::size_t>(std::max(QL, i64{0}) >> W.shift)];
  while (W.hi[static_cast<std::size_t>(a)] < QL) ++a;
  int b =
      W.last_lo[static_cast<std::size_t>(std::min(QU >> W.shift, i64{LineWindows::kQBuckets - 1}))];
  while (W.lo[static_cast<std::size_t>(b)] > QU) --b;
  // Lines a..b, none when a > b; both lie in 1..N.
  static constexpr auto kFrom = [] {
    std::array<u64, kMaxLines + 2> t{};
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = ~u64{0} << i;
    return t;
  }();
  return kFrom[static_cast<std::size_t>(a)] & ~kFrom[static_cast<std::size_t>(b + 1)];
}

}  // namespace gridex::line_sets
