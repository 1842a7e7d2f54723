#!/bin/bash
# Quality gates run by CI after the test suite: sanitizers, fuzzing, the armhf build under
# emulation, the Debian packages, the code style, the installed headers and the example built
# on the installed library. Stages can be picked by name:
#   bash tools/ci-quality.sh [sanitize] [fuzz] [armhf] [package] [style] [headers] [example]
set -euo pipefail
cd "$(dirname "$0")/.."
export JOBS=${JOBS:-$(nproc)}
STAGES=("$@")
[ ${#STAGES[@]} -gt 0 ] || STAGES=(style headers sanitize armhf package example fuzz)

stage_sanitize() {
  rm -rf build-asan
  cmake -S . -B build-asan -DZARN_SANITIZE=ON -DZARN_BUILD_TOOLS=OFF -DCMAKE_BUILD_TYPE=Debug
  cmake --build build-asan -j"$JOBS"
  # Test-only preload shims may come before the sanitizer runtime; that is harmless here.
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:verify_asan_link_order=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan -j"$JOBS" --output-on-failure --timeout 900 -LE 'bench|fuzz'
}

# The armhf release is built against the Debian 11 sysroot (tools/armhf-sysroot.sh, cached in
# build-sysroot/); its unit tests run under qemu-arm with that sysroot.
build_armhf() {
  bash tools/armhf-sysroot.sh >/dev/null
  rm -rf build-armhf
  cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake -DZARN_BUILD_TOOLS=OFF -DZARN_WERROR=ON
  cmake --build build-armhf -j"$JOBS"
}

stage_armhf() {
  build_armhf
  # Namespaces, TAP devices and the simulated board need the native run; pure unit tests run here.
  ctest --test-dir build-armhf -j"$JOBS" --output-on-failure --timeout 900 -L unit
  # Every file of the release runs on the oldest supported target.
  rm -rf build-armhf/release
  cmake --install build-armhf --prefix "$PWD/build-armhf/release" --component runtime >/dev/null
  bash tools/check-elf-versions.sh build-armhf/release
}

# Debian packages for the build machine and for armhf: contents and lintian.
make_packages() { # build folder
  rm -f "$1"/*.deb "$1"/*.ddeb
  (cd "$1" && cpack -G DEB >/dev/null)
  local deb listing
  deb=$(ls "$1"/zarn_*.deb)
  listing=$(dpkg-deb -c "$deb")
  for f in usr/lib/zarn/zarn_start usr/lib/zarn/zarn_update_controller usr/lib/zarn/zarn_link_stats \
    usr/lib/zarn/zarn_ahi_plugin.so.1 \
    usr/lib/systemd/system/zarn.service usr/share/doc/zarn/copyright usr/share/doc/zarn/changelog.gz; do
    grep -q " \./$f\$" <<<"$listing" || { echo "$deb lacks /$f"; return 1; }
  done
  if grep -q ' \./home' <<<"$listing"; then echo "$deb ships files under /home"; return 1; fi
  lintian --fail-on error,warning "$1"/*.deb "$1"/*.ddeb
}

stage_package() {
  [ -d build ] || { cmake -S . -B build && cmake --build build -j"$JOBS"; }
  [ -f build-armhf/CMakeCache.txt ] || build_armhf
  make_packages build
  make_packages build-armhf
  grep -q 'Architecture: armhf' <<<"$(dpkg-deb -I build-armhf/zarn_*_armhf.deb)"
  bash tools/check-elf-versions.sh build-armhf/zarn_*_armhf.deb
  # Install, USB update, upgrade and removal in a throw-away root.
  bash tools/package-test.sh build/zarn_*_"$(dpkg --print-architecture)".deb
}

# The library alone, configured for the prefix /usr and installed (component dev) into the
# staging root $2 the way the dev package lays it out. Further arguments go to cmake.
dev_install() {
  local build=$1 root=$2
  shift 2
  rm -rf "$build" "$root"
  cmake -S . -B "$build" -DCMAKE_INSTALL_PREFIX=/usr -DZARN_BUILD_TESTS=OFF -DZARN_BUILD_TOOLS=OFF \
    -DZARN_BUILD_PROGRAMS=OFF -DZARN_BUILD_PLUGIN=OFF "$@"
  cmake --build "$build" -j"$JOBS"
  DESTDIR="$PWD/$root" cmake --install "$build" --component dev
}

stage_headers() {
  dev_install build-dev build-dev/root
  bash tools/check-headers.sh build-dev/root/usr/include cc c++
  if command -v arm-linux-gnueabihf-gcc >/dev/null; then
    bash tools/check-headers.sh build-dev/root/usr/include arm-linux-gnueabihf-gcc arm-linux-gnueabihf-g++
  fi
}

# Runs the example program ($@: the program, after an emulator if any) in a scratch install
# directory holding the example's model and NIC info file, and checks what it prints.
run_example() {
  local dir out
  dir=$(mktemp -d)
  cp -r examples/sibling/data/. "$dir"
  mkdir -p "$dir/logs"
  out=$(cd "$dir" && "$@")
  echo "$out"
  grep -q '2 radio slots' <<<"$out"
  grep -q 'slot 0: 5745 MHz' <<<"$out"
  grep -q 'Radio interfaces: 2' <<<"$out"
  grep -q '1: wlan1' <<<"$out"
  grep -q 'CRC-32 of "123456789": cbf43926' <<<"$out"
  grep -q 'Example: Example finished.' "$dir/logs/log_system.txt"
  rm -rf "$dir"
}

# The example built against the installed library only: with find_package, with pkg-config, and
# embedded from source through add_subdirectory (which must leave the parent's settings alone).
stage_example() {
  local triplet root
  triplet=$(gcc -dumpmachine)
  dev_install build-dev build-dev/root
  root=$PWD/build-dev/root
  rm -rf build-example build-example-pc build-example-embed
  cmake -S examples/sibling -B build-example -DCMAKE_PREFIX_PATH="$root/usr"
  cmake --build build-example -j"$JOBS"
  run_example "$PWD/build-example/zarn_example"
  mkdir -p build-example-pc
  PKG_CONFIG_PATH="$root/usr/lib/$triplet/pkgconfig" make -C examples/sibling OUT="$PWD/build-example-pc"
  run_example "$PWD/build-example-pc/zarn_example"
  # The whole archive links into a shared object only when every module is position-independent.
  c++ -shared -o build-example-pc/libwhole.so -Wl,--whole-archive "$root/usr/lib/$triplet/libzarn_base.a" \
    -Wl,--no-whole-archive -lpcap -pthread

  cmake -S examples/sibling -B build-example-embed -DZARN_SOURCE_DIR="$PWD"
  grep -qx 'CMAKE_INSTALL_PREFIX:PATH=/usr/local' build-example-embed/CMakeCache.txt
  [ ! -e build-example-embed/CPackConfig.cmake ] || { echo "embedded build sets up packaging"; return 1; }
  cmake --build build-example-embed -j"$JOBS"
  [ ! -e build-example-embed/zarn/start ] || { echo "embedded build builds the programs"; return 1; }
  run_example "$PWD/build-example-embed/zarn_example"

  if command -v arm-linux-gnueabihf-gcc >/dev/null; then
    local toolchain=$PWD/cmake/armhf-toolchain.cmake aroot=$PWD/build-dev-armhf/root
    dev_install build-dev-armhf build-dev-armhf/root -DCMAKE_TOOLCHAIN_FILE="$toolchain"
    rm -rf build-example-armhf build-example-armhf-pc
    cmake -S examples/sibling -B build-example-armhf -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DCMAKE_PREFIX_PATH="$aroot/usr"
    cmake --build build-example-armhf -j"$JOBS"
    run_example qemu-arm-static -L /usr/arm-linux-gnueabihf "$PWD/build-example-armhf/zarn_example"
    mkdir -p build-example-armhf-pc
    PKG_CONFIG_LIBDIR="$aroot/usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig" \
      make -C examples/sibling OUT="$PWD/build-example-armhf-pc" CC=arm-linux-gnueabihf-gcc CXX=arm-linux-gnueabihf-g++
    run_example qemu-arm-static -L /usr/arm-linux-gnueabihf "$PWD/build-example-armhf-pc/zarn_example"
    file build-example-armhf-pc/zarn_example | grep -q 'ARM'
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
    -I . base start update_controller link_stats plugins
}

for s in "${STAGES[@]}"; do
  echo "=== quality stage: $s"
  "stage_$s"
done
echo "=== quality stages passed: ${STAGES[*]}"
