// Fuzz target: the whole input stage. Input data file bytes in; either a refusal with a
// one-line diagnostic that names the file, or input that prepares into a search state fit for
// the searches: every line with a finite positive d, Q and 2θ, integer Q and its error
// non-negative and their sum inside an INTEGER, positive lower ends of the edge scans, and the
// run header written. Nothing else may happen: no crash, no exception, no hang.

#include <cmath>
#include <cstdint>
#include <string>

#include "control/input.hpp"
#include "fuzz_check.hpp"
#include "records/writer.hpp"
#include "search/search_state.hpp"

namespace {

bool finite_positive(float x) {
  return std::isfinite(x) && x > 0.0f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  const gridex::InputOutcome o = gridex::read_input("GRIDEX.DAT", std::move(bytes));
  if (!o.input) {
    FUZZ_CHECK(o.diagnostic.rfind("GRIDEX.DAT: record ", 0) == 0);
    FUZZ_CHECK(o.diagnostic.find('\n') == std::string::npos);
    FUZZ_CHECK(o.diagnostic.find('\r') == std::string::npos);
    return 0;
  }
  FUZZ_CHECK(o.diagnostic.empty());
  const gridex::RunInput& in = *o.input;
  FUZZ_CHECK(in.TITRE.size() == 64);
  FUZZ_CHECK(in.NRAIES >= 5 && in.NRAIES <= gridex::kMaxLines);

  gridex::SearchState S;
  gridex::PlanLimits lim;
  gridex::StringSink listing, summary;
  gridex::prepare_input(in, S, lim, listing, summary);
  FUZZ_CHECK(!listing.failed() && !summary.failed());
  FUZZ_CHECK(listing.records.size() > 10 && summary.records.size() == 6);
  FUZZ_CHECK(S.NRAIES == in.NRAIES);
  for (int i = 1; i <= S.NRAIES; ++i) {
    FUZZ_CHECK(finite_positive(S.DOBS(i)) && finite_positive(S.ERRD(i)));
    FUZZ_CHECK(finite_positive(S.QOBS(i)) && finite_positive(S.ERRQ(i)));
    FUZZ_CHECK(finite_positive(S.TH2OBS(i)));
    FUZZ_CHECK(S.IQOBS(i) >= 0 && S.IERRQ(i) >= 0);
    FUZZ_CHECK(std::int64_t{S.IQOBS(i)} + S.IERRQ(i) <= INT32_MAX);
    if (i >= 2) FUZZ_CHECK(S.DOBS(i) <= S.DOBS(i - 1));
  }
  FUZZ_CHECK(std::isfinite(S.ERR2TH) && S.ERR2TH >= 0.0f);
  FUZZ_CHECK(finite_positive(lim.AMIN) && finite_positive(lim.BMIN));
  FUZZ_CHECK(S.KDENS == 1 || S.KDENS == 2);
  if (S.KDENS == 2) {
    FUZZ_CHECK(finite_positive(lim.V1MIN) && finite_positive(lim.V1MAX));
    FUZZ_CHECK(lim.V1MAX >= lim.V1MIN);
  }
  gridex::prepare_monoclinic(in, S, lim);
  return 0;
}
