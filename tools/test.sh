#!/bin/bash
# Builds the whole project from scratch in build/ and runs the full test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
rm -rf build
cmake -S . -B build -DZARN_WERROR=ON
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 600
