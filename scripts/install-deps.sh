#!/usr/bin/env bash
# Installs the Debian packages the project needs and a fresh machine may lack, asking the
# package manager what is installed (not testing paths or versions).
#   scripts/install-deps.sh          what building and every test need
#   scripts/install-deps.sh build    only what building the programs needs
# GRIDEX_FUZZ=1 adds clang and the libFuzzer runtime.
set -euo pipefail
mode="${1:-test}"
want=(cmake g++ make pkg-config gemmi-dev nlohmann-json3-dev libcli11-dev libeigen3-dev libfmt-dev
  libxy-dev libzip-dev libpugixml-dev)
if [ "$mode" != build ]; then
  # gfortran: the records' oracle tests; chromium: the report's browser test; parallel: the
  # README's batch line; python3-jsonschema: the JSON schema check.
  # tao-pegtl-dev: gemmi's CIF parser, which reads back the CIF files in the tests.
  # pybind11 ... python3-pytest: the Python package (pip install --no-index
  # --no-build-isolation .) and its tests.
  want+=(googletest libgtest-dev libbenchmark-dev gfortran chromium parallel python3-jsonschema
    pybind11-dev python3-pybind11 python3-dev python3-venv python3-pip python3-numpy
    python3-pytest tao-pegtl-dev)
  if [ "${GRIDEX_FUZZ:-0}" != 0 ]; then
    want+=(clang libclang-rt-14-dev)
  fi
fi
need=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  SUDO=""
  [ "$(id -u)" = 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}"
fi
