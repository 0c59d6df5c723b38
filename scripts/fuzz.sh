#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer) in
# build-fuzz/ and runs each of them for a bounded time, all at once, from its seed corpus
# fuzz/corpus/<target>/. New inputs go to build-fuzz/corpus/<target>/ (the checked-in corpus
# is only read); an input that breaks a target is saved as build-fuzz/artifacts/<target>-*.
#
#   scripts/fuzz.sh [seconds] [target...]     default: 60 seconds, every target
#   scripts/fuzz.sh build                     only build
#
# Fails when any target finds a fault. Every target is held to -rss_limit_mb and -timeout, so
# that an input which makes the code use unbounded memory or hang counts as a fault too.
set -euo pipefail
cd "$(dirname "$0")/.."
GRIDEX_FUZZ=1 scripts/install-deps.sh

targets_all=(reader layout input peaks profile)
gen=()
command -v ninja >/dev/null && gen=(-G Ninja)
if [ ! -f build-fuzz/CMakeCache.txt ]; then
  cmake -S . -B build-fuzz "${gen[@]}" -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g" \
    -DCMAKE_CXX_FLAGS=-D_GLIBCXX_ASSERTIONS -DGRIDEX_SANITIZE=address,undefined \
    -DGRIDEX_FUZZ=ON -DGRIDEX_TESTS=OFF -DGRIDEX_BENCH=OFF >/dev/null
fi
cmake --build build-fuzz --target fuzz_targets -j"$(nproc)"
[ "${1:-}" = build ] && exit 0

seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${targets_all[@]}")

# Longest input of each target: a few records for the reader and the input stage (an input data
# file has at most 54 records of about 20 columns), one long layout for the parser, a peak list
# of a hundred lines or so for the front end's reader, a profile of a few hundred points.
declare -A max_len=([reader]=4096 [layout]=2048 [input]=4096 [peaks]=8192 [profile]=16384)

export ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p build-fuzz/artifacts build-fuzz/logs
pids=()
for t in "${targets[@]}"; do
  mkdir -p "build-fuzz/corpus/$t"
  build-fuzz/fuzz/"$t"_fuzz -max_total_time="$seconds" -rss_limit_mb=1024 -timeout=10 \
    -max_len="${max_len[$t]}" -print_final_stats=1 \
    -artifact_prefix="build-fuzz/artifacts/$t-" \
    "build-fuzz/corpus/$t" "fuzz/corpus/$t" >"build-fuzz/logs/$t.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "build-fuzz/logs/$t.log")
    echo "fuzz $t: ${runs:-?} runs in ${seconds} s, no fault"
  else
    status=1
    echo "fuzz $t: FAULT (log build-fuzz/logs/$t.log; input in build-fuzz/artifacts/)"
    grep -v '^#' "build-fuzz/logs/$t.log" | tail -n 40
  fi
done
exit $status
