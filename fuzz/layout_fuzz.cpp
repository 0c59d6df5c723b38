// Fuzz target: the layout parser. Any text must give a Layout or a LayoutError, nothing else
// (no crash, no other exception, no hang, no unbounded memory). A parsed layout must be
// well formed: groups paired, data descriptors of positive width, a reversion point on a
// group. A small one is then written with items of every kind and read back from its own
// records, which must not fail other than by a bad field.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "records/layout.hpp"
#include "records/reader.hpp"
#include "records/writer.hpp"

namespace {

using gridex::Layout;
using Op = gridex::Layout::Op;

// Checks the parsed program; returns an upper bound of the descriptors one walk of the layout
// visits (repeat counts multiplied out), saturated at `cap`.
std::uint64_t check_program(const Layout& layout, std::uint64_t cap) {
  const auto& prog = layout.program();
  std::vector<std::uint64_t> factor{1};
  std::uint64_t visits = 0;
  bool data = false;
  int depth = 0;
  std::size_t last_outer = 0;  // GroupBegin of the last outermost group, 0 without one
  for (std::size_t i = 0; i < prog.size(); ++i) {
    const Layout::Desc& d = prog[i];
    switch (d.op) {
      case Op::GroupBegin: {
        FUZZ_CHECK(d.w >= 1);
        FUZZ_CHECK(d.partner > static_cast<std::int32_t>(i));
        FUZZ_CHECK(static_cast<std::size_t>(d.partner) < prog.size());
        const Layout::Desc& e = prog[static_cast<std::size_t>(d.partner)];
        FUZZ_CHECK(e.op == Op::GroupEnd);
        FUZZ_CHECK(e.partner == static_cast<std::int32_t>(i));
        FUZZ_CHECK(e.w == d.w);
        if (depth == 0) last_outer = i;
        ++depth;
        const std::uint64_t f = factor.back();
        factor.push_back(
            f > cap / static_cast<std::uint64_t>(d.w) ? cap : f * static_cast<std::uint64_t>(d.w));
        break;
      }
      case Op::GroupEnd:
        FUZZ_CHECK(depth > 0);
        --depth;
        factor.pop_back();
        break;
      case Op::Skip:
        FUZZ_CHECK(d.w >= 1);
        break;
      case Op::Int:
      case Op::Chars:
        FUZZ_CHECK(d.w >= 1);
        FUZZ_CHECK(d.d == 0);
        data = true;
        break;
      case Op::Fixed:
      case Op::Exp:
        FUZZ_CHECK(d.w >= 1);
        FUZZ_CHECK(d.d >= 0);
        if (d.op == Op::Exp) FUZZ_CHECK(d.d >= 1);
        data = true;
        break;
      case Op::Literal:
      case Op::Slash:
        break;
    }
    visits = visits + factor.back() > cap ? cap : visits + factor.back();
  }
  FUZZ_CHECK(depth == 0);
  FUZZ_CHECK(data == layout.has_data());
  FUZZ_CHECK(layout.reversion_point() == last_outer);
  return visits;
}

// Largest width, skip or literal of the program: what one descriptor can add to a record.
std::size_t widest(const Layout& layout) {
  std::size_t w = 0;
  for (const Layout::Desc& d : layout.program()) {
    w = std::max(w, d.op == Op::Literal ? d.text.size() : static_cast<std::size_t>(d.w));
    w = std::max(w, static_cast<std::size_t>(d.d));
  }
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const Layout layout(text);
    FUZZ_CHECK(layout.text() == text);
    constexpr std::uint64_t kWalkCap = 20'000;
    const std::uint64_t visits = check_program(layout, kWalkCap);
    if (visits >= kWalkCap || widest(layout) > 200) return 0;

    // Write three items of each kind in turn (reversion takes them as far as the layout goes),
    // then read the records back with targets of the kinds the descriptors ask for.
    const std::vector<gridex::Item> items = {std::int32_t{-42}, 1.5f,    std::string_view("ab"),
                                             std::int32_t{7},   -0.125f, std::string_view("xyz"),
                                             std::int32_t{0},   3.0e7f,  std::string_view("")};
    gridex::StringSink sink;
    gridex::write(sink, layout, items);
    FUZZ_CHECK(!sink.failed());
    std::string file;
    for (const std::string& r : sink.records) {
      FUZZ_CHECK(r.find('\n') == std::string::npos || text.find('\n') != std::string_view::npos);
      file += r;
      file += "\r\n";
    }
    std::vector<std::int32_t> ints(items.size());
    std::vector<float> reals(items.size());
    std::vector<std::string> chars(items.size());
    std::vector<gridex::Target> targets;
    std::size_t k = 0;
    for (const Layout::Desc& d : layout.program()) {
      if (targets.size() == items.size()) break;
      if (d.op == Op::Int) targets.emplace_back(&ints[k++]);
      if (d.op == Op::Fixed || d.op == Op::Exp) targets.emplace_back(&reals[k++]);
      if (d.op == Op::Chars) targets.emplace_back(&chars[k++]);
    }
    gridex::RecordReader reader(file);
    const gridex::ReadOutcome o = reader.read(layout, targets);
    FUZZ_CHECK(o.status == gridex::ReadStatus::Done || o.status == gridex::ReadStatus::BadField ||
               o.status == gridex::ReadStatus::EndOfFile);
  } catch (const gridex::LayoutError&) {
  }
  return 0;
}
