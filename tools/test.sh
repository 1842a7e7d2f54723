#!/bin/bash
# Builds the whole project from scratch in build/ and runs the full test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
# The simulated board uses mount and process namespaces, which need root.
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "tests: run as root (the simulated board needs namespaces)" >&2; exit 1; }
  exec sudo bash "$0" "$@"
fi
rm -rf build
cmake -S . -B build -DZARN_WERROR=ON
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 600
