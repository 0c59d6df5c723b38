#!/usr/bin/env bash
# Builds if needed and runs every test, in five configurations at once:
#   build/       release, warnings as errors: the whole CTest suite;
#   build-asan/  AddressSanitizer + UndefinedBehaviorSanitizer (assertions on): the whole suite;
#   build-tsan/  ThreadSanitizer: the whole suite;
#   build-python/ the Python package installed by pip into a fresh environment, and its pytest
#                suite (scripts/python-tests.sh);
#   build-fuzz/  each libFuzzer target for GRIDEX_FUZZ_SECONDS (default 60) from its seed
#                corpus (scripts/fuzz.sh; clang).
# First the formatting of every C++ file is checked against .clang-format (a difference fails
# the run). The configurations are built side by side, then tested side by side. Any failing test, any
# sanitizer report (the tests fail on one, in their own process or in a run of the program)
# and any fault a fuzzer finds fails the run. Logs: build-logs/.
#
#   GRIDEX_QUICK=1 ./run-tests.sh   the release suite alone: a quick local check
#   GRIDEX_FUZZ=0 ./run-tests.sh    everything but the fuzzing
set -euo pipefail
cd "$(dirname "$0")"

start=$SECONDS
jobs=$(nproc)
if [ "${GRIDEX_QUICK:-0}" != 0 ]; then
  export GRIDEX_FUZZ=0
  scripts/build.sh
  exec ctest --test-dir build --output-on-failure -j"$jobs"
fi
export GRIDEX_FUZZ=${GRIDEX_FUZZ:-1}
scripts/install-deps.sh

if ! git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run -Werror; then
  echo "run-tests: formatting differs from .clang-format (clang-format -i the files above)"
  exit 1
fi

gen=()
command -v ninja >/dev/null && gen=(-G Ninja)
# Configured every time (cheap), so that a tree made with other flags gets these.
sanitized() {
  local dir=$1
  shift
  if [ -f "$dir/CMakeCache.txt" ] && ! grep -q "^CMAKE_GENERATOR:INTERNAL=${gen[1]:-Unix Makefiles}$" \
    "$dir/CMakeCache.txt"; then
    rm -rf "$dir"
  fi
  cmake -S . -B "$dir" "${gen[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGRIDEX_BENCH=OFF \
    -DGRIDEX_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
}
build_asan() {
  # -O1 without NDEBUG: the bounds assertions of the 1-based arrays stay on.
  sanitized build-asan "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g" \
    -DCMAKE_CXX_FLAGS=-D_GLIBCXX_ASSERTIONS -DGRIDEX_SANITIZE=address,undefined,float-cast-overflow
}
build_tsan() {
  sanitized build-tsan "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g" -DGRIDEX_SANITIZE=thread
}

logs=build-logs
rm -rf "$logs"
mkdir -p "$logs"
declare -A pid
launch() {  # launch NAME COMMAND...: in the background, output to build-logs/NAME.log
  local name=$1
  shift
  "$@" >"$logs/$name.log" 2>&1 &
  pid[$name]=$!
}
failed=()
finish() {  # finish NAME...: waits for each; shows the log of one that failed
  local name
  for name in "$@"; do
    if ! wait "${pid[$name]}"; then
      failed+=("$name")
      echo "---- $name failed; log $logs/$name.log:"
      tail -n 200 "$logs/$name.log"
    fi
  done
}

configs=(release asan tsan python)
[ "$GRIDEX_FUZZ" != 0 ] && configs+=(fuzz)

echo "building: ${configs[*]}"
build_release() {
  [ -f build/CMakeCache.txt ] || cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake -S . -B build -DGRIDEX_WERROR=ON >/dev/null
  cmake --build build -j"$jobs"
}
launch build-release build_release
launch build-asan build_asan
launch build-tsan build_tsan
launch build-python scripts/python-tests.sh build
[ "$GRIDEX_FUZZ" != 0 ] && launch build-fuzz scripts/fuzz.sh build
finish "${configs[@]/#/build-}"
[ ${#failed[@]} -eq 0 ] || { echo "run-tests: build failed: ${failed[*]}"; exit 1; }
built=$SECONDS
echo "built in $((built - start)) s"

export ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
launch release ctest --test-dir build --output-on-failure -j"$jobs"
launch asan ctest --test-dir build-asan --output-on-failure -j"$jobs"
launch tsan ctest --test-dir build-tsan --output-on-failure -j"$jobs"
launch python scripts/python-tests.sh test
[ "$GRIDEX_FUZZ" != 0 ] && launch fuzz scripts/fuzz.sh "${GRIDEX_FUZZ_SECONDS:-60}"
finish "${configs[@]}"

for c in "${configs[@]}"; do
  log="$logs/$c.log"
  if grep -qE 'ERROR: (Address|Leak)Sanitizer|WARNING: ThreadSanitizer|runtime error: ' "$log"; then
    case " ${failed[*]} " in *" $c "*) ;; *) failed+=("$c") ;; esac
    echo "---- sanitizer report in $log"
  fi
  echo "== $c"
  if [ "$c" = fuzz ]; then
    grep '^fuzz ' "$log" || true
  elif [ "$c" = python ]; then
    tail -n 1 "$log"
  else
    grep -E '^[0-9]+% tests passed|^Total Test time' "$log" || true
  fi
done
echo "tests took $((SECONDS - built)) s; whole run $((SECONDS - start)) s"
if [ ${#failed[@]} -gt 0 ]; then
  echo "run-tests: FAILED: ${failed[*]}"
  exit 1
fi
echo "run-tests: all passed (${configs[*]})"
