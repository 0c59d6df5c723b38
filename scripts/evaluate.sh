#!/usr/bin/env bash
# Builds the front end if needed and runs it over a folder of cases with truth.json, printing
# per crystal system and per imperfection how often the true lattice is first, in the top 3
# and found at all, and the run times (median, 95th percentile, largest):
#   scripts/evaluate.sh ../shared/data/train [--jobs N --threads T --timeout S --error-scale F]
# By default every CPU is used: as many runs at once as there are CPUs over 3, 3 threads each.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$(cd "$1" && pwd)
shift
scripts/build.sh >/dev/null
cpus=$(nproc)
jobs=$(( cpus / 3 > 0 ? cpus / 3 : 1 ))
exec python3 scripts/evaluate.py "$dir" --jobs "$jobs" --threads 3 --timeout 120 "$@"
