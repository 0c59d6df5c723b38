#!/usr/bin/env bash
# Builds if needed and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
scripts/build.sh
ctest --test-dir build --output-on-failure -j"$(nproc)"
