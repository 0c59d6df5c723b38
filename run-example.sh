#!/usr/bin/env bash
# Builds if needed and runs gridex on a bundled example in a scratch directory:
#   ./run-example.sh [name]     name: a folder of examples/ (default nacl)
# Shows the summary file and says where the results listing is; the scratch directory is
# kept so that the listing can be read.
set -euo pipefail
cd "$(dirname "$0")"
root="$PWD"
name="${1:-nacl}"
if [[ ! "$name" =~ ^[A-Za-z0-9][A-Za-z0-9._-]*$ ]] || [ ! -d "examples/$name" ]; then
  echo "run-example.sh: no example \"$name\"; the examples are:" \
    "$(cd examples && ls -d */ | tr -d / | tr '\n' ' ')" >&2
  exit 2
fi
# The build log is shown only when the build fails.
echo "building gridex in build/ (the first time takes a minute or so) ..." >&2
log="$(mktemp "${TMPDIR:-/tmp}/gridex-build-XXXXXX.log")"
if ! scripts/build.sh >"$log" 2>&1; then
  cat "$log" >&2
  echo "run-example.sh: the build failed (log above, kept in $log)" >&2
  exit 1
fi
rm -f "$log"
work="$(mktemp -d "${TMPDIR:-/tmp}/gridex-$name-XXXXXX")"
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
(cd "$work" && "$root/build/gridex")
echo
echo "summary file ($summary):"
cat "$summary"
echo
echo "results listing: $listing"
