#!/bin/bash
# Quality gates run by CI after the test suite: sanitizers, fuzzing, the armhf build under
# emulation, the Debian packages and the code style. Stages can be picked by name:
#   bash tools/ci-quality.sh [sanitize] [fuzz] [armhf] [package] [style]
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=$(nproc)
STAGES=("$@")
[ ${#STAGES[@]} -gt 0 ] || STAGES=(style sanitize armhf package fuzz)

stage_sanitize() {
  rm -rf build-asan
  cmake -S . -B build-asan -DZARN_SANITIZE=ON -DZARN_BUILD_TOOLS=OFF -DCMAKE_BUILD_TYPE=Debug
  cmake --build build-asan -j"$JOBS"
  # Test-only preload shims may come before the sanitizer runtime; that is harmless here.
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:verify_asan_link_order=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan -j"$JOBS" --output-on-failure --timeout 900 -LE 'bench|fuzz'
}

stage_armhf() {
  rm -rf build-armhf
  cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake -DZARN_BUILD_TOOLS=OFF
  cmake --build build-armhf -j"$JOBS"
  # Namespaces, TAP devices and the simulated board need the native run; pure unit tests run here.
  ctest --test-dir build-armhf -j"$JOBS" --output-on-failure --timeout 900 -L unit
}

stage_package() {
  [ -d build ] || { cmake -S . -B build && cmake --build build -j"$JOBS"; }
  (cd build && cpack -G DEB)
  local listing
  listing=$(dpkg-deb -c build/zarn_*_"$(dpkg --print-architecture)".deb)
  for f in zarn_start zarn_update_controller zarn_ahi_plugin.so.1 config/models/ logs/ media/ tmp/zarn/; do
    grep -q "\./home/pi/zarn/$f\$" <<<"$listing" || { echo "package lacks /home/pi/zarn/$f"; return 1; }
  done
  if [ -d build-armhf ]; then
    (cd build-armhf && cpack -G DEB)
    local info
    info=$(dpkg-deb -I build-armhf/zarn_*_armhf.deb)
    grep -q 'Architecture: armhf' <<<"$info"
  fi
}

stage_fuzz() {
  if [ -f tools/fuzz.sh ]; then bash tools/fuzz.sh; fi
}

stage_style() {
  mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
  clang-format --dry-run -Werror "${files[@]}"
  # memsetClassFloat: records with float members are zeroed with memset, exact on IEEE-754 targets.
  cppcheck --quiet --error-exitcode=1 --std=c++17 --language=c++ \
    --enable=warning,portability --inline-suppr \
    --suppress=missingIncludeSystem --suppress=memsetClassFloat \
    -I . base start update_controller plugins
}

for s in "${STAGES[@]}"; do
  echo "=== quality stage: $s"
  "stage_$s"
done
echo "=== quality stages passed: ${STAGES[*]}"
