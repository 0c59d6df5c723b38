#pragma once
// Checks of the fuzz targets: a broken property aborts with its text, which libFuzzer reports
// as a crash together with the input that caused it.

#include <cstdio>
#include <cstdlib>

namespace gridex::fuzz {

inline void check(bool ok, const char* what, int line) {
  if (ok) return;
  std::fprintf(stderr, "property broken (line %d): %s\n", line, what);
  std::abort();
}

}  // namespace gridex::fuzz

#define FUZZ_CHECK(cond) ::gridex::fuzz::check(static_cast<bool>(cond), #cond, __LINE__)
