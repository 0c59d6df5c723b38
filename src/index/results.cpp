/*
 * Small helpers that read the report's data: a system's name, and the span of steps searched
 * together.
 */
#include "index/results.hpp"

namespace gridex::index {

const char* system_name(System s) noexcept {
  return facts(s).name;
}

std::optional<std::pair<int, int>> steps_searched_at_once(const std::vector<StrategyStep>& steps) {
  std::optional<std::pair<int, int>> at_once;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const std::optional<int>& in = steps[i].searched_in_step;
    if (!in) continue;
    // If steps 2 and 4 both name 2, the result is {2, 4}.
    if (!at_once) at_once = std::pair<int, int>{*in, *in};
    at_once->second = static_cast<int>(i) + 1;
  }
  return at_once;
}

}  // namespace gridex::index
