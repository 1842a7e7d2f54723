#!/bin/bash
# Main job: builds the project and runs a demonstration.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" >/dev/null
echo "build done"
