#!/bin/bash
# Builds the libFuzzer targets with clang in build-fuzz/ (-DZARN_FUZZ=ON) and runs each one
# briefly from its seed corpus kept in the repository (tests/fuzz_*/corpus); new inputs go to
# a temporary directory, never into the repository. Only the fuzz programs and the library are
# built: the rest of the suite is not run here. JOBS sets the parallel jobs (default: every processor),
# as for the other quality stages.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-fuzz -DZARN_FUZZ=ON -DZARN_BUILD_TOOLS=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-fuzz -j"${JOBS:-$(nproc)}" --target zarn_fuzz_targets
ctest --test-dir build-fuzz -L fuzz --output-on-failure -j"${JOBS:-$(nproc)}"
