#!/usr/bin/env bash
# Builds if needed and runs gridex on a bundled example in a scratch directory.
set -euo pipefail
cd "$(dirname "$0")"
case="${1:-nacl}"
scripts/build.sh >/dev/null
work="$(mktemp -d)"
cp "examples/$case/GRIDEX.DAT" "$work/"
(cd "$work" && "$OLDPWD/build/gridex")
echo
echo "summary file ($work/gridex.sum):"
cat "$work/gridex.sum"
echo "results listing: $work/GRIDEX.RES"
