#!/usr/bin/env bash
# Builds if needed and runs a bundled example in a scratch directory:
#   ./run-example.sh [name]
#     name of a peak list examples/peaks/<name>.csv (default lifepo4-impurity2), or of a
#       measured-like profile examples/profiles/<name>.xye: indexed by gridex-index (a
#       profile searched for peaks first), which writes <name>.json and <name>.html beside a
#       copy of it;
#     name of a classic example folder examples/<name> (nacl, zno, ...): run by gridex, the
#       classic program, which writes its listing and summary file there.
# Builds only the program it runs (tree build-example/, no tests); the scratch directory is
# kept so that the outputs can be read.
set -euo pipefail
cd "$(dirname "$0")"
root="$PWD"
name="${1:-lifepo4-impurity2}"
if [[ ! "$name" =~ ^[A-Za-z0-9][A-Za-z0-9._-]*$ ]]; then
  echo "run-example.sh: \"$name\" is not an example name" >&2
  exit 2
fi
input=""
if [ -f "examples/peaks/$name.csv" ]; then
  program=gridex-index
  input="examples/peaks/$name.csv"
elif [ -f "examples/profiles/$name.xye" ]; then
  program=gridex-index
  input="examples/profiles/$name.xye"
elif [ -d "examples/$name" ] && [ "$name" != peaks ] && [ "$name" != profiles ]; then
  program=gridex
else
  echo "run-example.sh: no example \"$name\"; the peak lists are:" \
    "$(cd examples/peaks && ls *.csv | sed 's/\.csv$//' | tr '\n' ' ')" \
    "the profiles:" "$(cd examples/profiles && ls *.xye | sed 's/\.xye$//' | tr '\n' ' ')" \
    "and the classic examples:" \
    "$(cd examples && ls -d */ | tr -d / | grep -v '^peaks$\|^profiles$' | tr '\n' ' ')" >&2
  exit 2
fi
# The build log is shown only when the build fails.
echo "building $program in build-example/ (the first time takes a minute or so) ..." >&2
log="$(mktemp "${TMPDIR:-/tmp}/gridex-build-XXXXXX.log")"
if ! { scripts/install-deps.sh build &&
  { [ -f build-example/CMakeCache.txt ] ||
    cmake -S . -B build-example -DCMAKE_BUILD_TYPE=Release -DGRIDEX_TESTS=OFF -DGRIDEX_BENCH=OFF; } &&
  cmake --build build-example -j"$(nproc)" --target "$program"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "run-example.sh: the build failed (log above, kept in $log)" >&2
  exit 1
fi
rm -f "$log"
work="$(mktemp -d "${TMPDIR:-/tmp}/gridex-$name-XXXXXX")"
if [ "$program" = gridex-index ]; then
  cp "$input" "$work/"
  (cd "$work" && "$root/build-example/gridex-index" "$(basename "$input")" -o .)
  echo
  echo "JSON: $work/$name.json"
  echo "report: $work/$name.html (open it in a browser)"
  exit 0
fi
cp "examples/$name"/* "$work/"
# Hand-over mode when the example holds granula.mem: its first record (columns 1-40, blanks
# removed) names the listing <name>.gro and the summary file <name>.grr.
if [ -f "$work/granula.mem" ]; then
  problem="$(head -n 1 "$work/granula.mem" | tr -d '\r' | cut -c 1-40 | tr -d ' ')"
  listing="$work/$problem.gro"
  summary="$work/$problem.grr"
else
  listing="$work/GRIDEX.RES"
  summary="$work/gridex.sum"
fi
(cd "$work" && "$root/build-example/gridex")
echo
echo "summary file ($summary):"
cat "$summary"
echo
echo "results listing: $listing"
