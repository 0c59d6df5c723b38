#!/usr/bin/env bash
# The Python package as a user installs it: a fresh virtual environment under build-python/,
# `pip install --no-index --no-build-isolation .` from the project's root (nothing downloaded),
# then its pytest suite (python/tests) against the release build's gridex-index.
#   scripts/python-tests.sh build   the environment and the install
#   scripts/python-tests.sh test    the suite (after build, and after the release build)
set -euo pipefail
cd "$(dirname "$0")/.."
venv=build-python/venv
case "${1:-}" in
  build)
    py=""
    # The first interpreter that has numpy and pytest (the system's, from install-deps.sh,
    # when another python3 comes first on the PATH).
    for c in python3 /usr/bin/python3; do
      if command -v "$c" >/dev/null && "$c" -c "import numpy, pytest" 2>/dev/null; then
        py=$c
        break
      fi
    done
    [ -n "$py" ] || { echo "python-tests: no python3 with numpy and pytest"; exit 1; }
    rm -rf "$venv"
    "$py" -m venv --system-site-packages "$venv"
    "$venv/bin/pip" install --no-index --no-build-isolation --no-cache-dir .
    ;;
  test)
    # From outside the sources, so that the installed package is the one imported.
    cd build-python
    GRIDEX_INDEX=../build/gridex-index venv/bin/python -m pytest -q -p no:cacheprovider \
      ../python/tests
    ;;
  *)
    echo "usage: scripts/python-tests.sh build|test" >&2
    exit 2
    ;;
esac
