#!/bin/bash
# Quality gates run by CI after the test suite: sanitizers, fuzzing, the armhf build under
# emulation, the Debian packages, the build on Debian 11, the code style, the installed headers,
# the example built on the installed library, the whole system in virtual machines and the
# command blocks of the README and its pages. Stages can be picked by name:
#   bash tools/ci-quality.sh [sanitize] [fuzz] [armhf] [package] [bullseye] [style] [headers] [example] [vm] [readme]
set -euo pipefail
cd "$(dirname "$0")/.."
export JOBS=${JOBS:-$(nproc)}
STAGES=("$@")
[ ${#STAGES[@]} -gt 0 ] || STAGES=(style headers sanitize armhf package bullseye example vm fuzz readme)

stage_sanitize() {
  rm -rf build-asan
  cmake -S . -B build-asan -DZARN_SANITIZE=ON -DZARN_BUILD_TOOLS=OFF -DCMAKE_BUILD_TYPE=Debug
  cmake --build build-asan -j"$JOBS"
  # Test-only preload shims may come before the sanitizer runtime; that is harmless here.
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:verify_asan_link_order=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan -j"$JOBS" --output-on-failure --timeout 900 -LE 'bench|fuzz'
}

# The armhf releases, one per Debian release, each built against that release's sysroot
# (tools/armhf-sysroot.sh, cached in build-sysroot/): bullseye's, the oldest, in build-armhf with
# every test, whose unit tests run under qemu-arm with that sysroot; bookworm's and trixie's in
# build-armhf-<release> with the release's programs and the receive path's tests only.
ARMHF_RELEASES=(bookworm trixie)
build_armhf() {
  bash tools/armhf-sysroot.sh >/dev/null
  rm -rf build-armhf
  cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake -DZARN_BUILD_TOOLS=OFF -DZARN_WERROR=ON
  cmake --build build-armhf -j"$JOBS"
}

# The packages need only the programs and the plug-in; the install step builds nothing more.
build_armhf_release() { # release
  local dir=build-armhf-$1
  bash tools/armhf-sysroot.sh --release "$1" >/dev/null
  rm -rf "$dir"
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake -DZARN_ARMHF_RELEASE="$1" \
    -DZARN_BUILD_TOOLS=OFF -DZARN_WERROR=ON -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
  cmake --build "$dir" -j"$JOBS" --target zarn_start zarn_update_controller zarn_link_stats zarn_ahi_plugin \
    test_radio_frames
}

stage_armhf() {
  build_armhf
  # A second build finds everything up to date (every recorded header path exists).
  if cmake --build build-armhf -j"$JOBS" | grep 'Building'; then echo "build-armhf was not up to date"; return 1; fi
  # Namespaces, TAP devices and the simulated board need the native run; pure unit tests run here.
  ctest --test-dir build-armhf -j"$JOBS" --output-on-failure --timeout 900 -L unit
  # Every file of the release runs on the oldest supported target.
  rm -rf build-armhf/release
  cmake --install build-armhf --prefix "$PWD/build-armhf/release" --component runtime >/dev/null
  bash tools/check-elf-versions.sh build-armhf/release
  # The updater reads folders whose inode numbers are above 2^32 (XFS, btrfs, NFS).
  bash tools/large-inode-check.sh -- qemu-arm-static -L "$(bash tools/armhf-sysroot.sh)" \
    "$PWD/build-armhf/update_controller/zarn_update_controller"
  # The receive path on each later release's libpcap (trixie's with its 64-bit time_t).
  local r
  for r in "${ARMHF_RELEASES[@]}"; do
    build_armhf_release "$r"
    qemu-arm-static -L "$(bash tools/armhf-sysroot.sh --release "$r")" build-armhf-"$r"/tests/radio/test_radio_frames \
      --gtest_brief=1
  done
}

# Debian packages for the build machine and for armhf: contents, the release they are for
# ($2: its Debian version; the version ends in +deb<version>) and lintian.
make_packages() { # build folder, Debian version
  rm -f "$1"/*.deb "$1"/*.ddeb
  (cd "$1" && cpack -G DEB >/dev/null)
  local deb listing
  deb=$(ls "$1"/zarn_*.deb)
  listing=$(dpkg-deb -c "$deb")
  for f in usr/lib/zarn/zarn_start usr/lib/zarn/zarn_update_controller usr/lib/zarn/zarn_link_stats \
    usr/lib/zarn/zarn_ahi_plugin.so.1 usr/share/man/man8/zarn_start.8.gz \
    usr/share/man/man8/zarn_update_controller.8.gz usr/share/man/man1/zarn_link_stats.1.gz \
    usr/lib/systemd/system/zarn.service usr/share/doc/zarn/copyright usr/share/doc/zarn/changelog.gz; do
    grep -q " \./$f\$" <<<"$listing" || { echo "$deb lacks /$f"; return 1; }
  done
  grep -q ' \./usr/bin/zarn_link_stats -> \.\./lib/zarn/zarn_link_stats$' <<<"$listing" ||
    { echo "$deb lacks the link /usr/bin/zarn_link_stats"; return 1; }
  if grep -q ' \./home' <<<"$listing"; then echo "$deb ships files under /home"; return 1; fi
  for deb in "$1"/zarn_*.deb "$1"/zarn-dev_*.deb; do
    [[ $(dpkg-deb -f "$deb" Version) == *+deb$2 ]] || { echo "$deb is not versioned for Debian $2"; return 1; }
    dpkg-deb -f "$deb" Depends | grep -q 'libc6\(-dev\)\? (<< ' || { echo "$deb installs on later releases"; return 1; }
  done
  check_dev_package "$1"/zarn-dev_*.deb
  lintian --fail-on error,warning "$1"/*.deb "$1"/*.ddeb
}

# The dev package: headers, library, pkg-config and CMake files in the multiarch folder of its
# architecture, its documents, and nothing outside /usr/include, /usr/lib/<triplet> and its doc folder.
check_dev_package() { # package
  local deb=$1 listing lib f
  listing=$(dpkg-deb -c "$deb")
  lib=usr/lib/$(dpkg-architecture -a "$(dpkg-deb -f "$deb" Architecture)" -qDEB_HOST_MULTIARCH 2>/dev/null)
  for f in usr/include/zarn/base.h usr/include/zarn/models.h "$lib/libzarn_base.a" "$lib/pkgconfig/zarn_base.pc" \
    "$lib/cmake/zarn_base/zarn_baseConfig.cmake" "$lib/cmake/zarn_base/zarn_baseConfigVersion.cmake" \
    "$lib/cmake/zarn_base/zarn_baseTargets.cmake" usr/share/doc/zarn-dev/copyright usr/share/doc/zarn-dev/changelog.gz \
    usr/share/doc/zarn-dev/library.md usr/share/doc/zarn-dev/authenticated-link.md; do
    grep -q " \./$f\$" <<<"$listing" || { echo "$deb lacks /$f"; return 1; }
  done
  [ "$(dpkg-deb -f "$deb" Multi-Arch)" = same ] || { echo "$deb is not Multi-Arch: same"; return 1; }
  if awk '$1 !~ /^d/ { print $6 }' <<<"$listing" | grep -v -e '^\./usr/include/zarn/' -e "^\./$lib/" \
    -e '^\./usr/share/doc/zarn-dev/'; then
    echo "$deb ships the files above outside its folders"; return 1
  fi
}

stage_package() {
  [ -d build ] || { cmake -S . -B build && cmake --build build -j"$JOBS"; }
  [ -f build-armhf/CMakeCache.txt ] || build_armhf
  make_packages build "$(. /etc/os-release && echo "$VERSION_ID")"
  make_packages build-armhf 11
  grep -q 'Architecture: armhf' <<<"$(dpkg-deb -I build-armhf/zarn_*_armhf.deb)"
  bash tools/check-elf-versions.sh build-armhf/zarn_*_armhf.deb
  local r version
  for r in "${ARMHF_RELEASES[@]}"; do
    [ -f build-armhf-"$r"/CMakeCache.txt ] || build_armhf_release "$r"
    version=$(sed -n 's/^ZARN_DEBIAN_VERSION=//p' "$(bash tools/armhf-sysroot.sh --release "$r")/.release")
    make_packages build-armhf-"$r" "$version"
    bash tools/check-elf-versions.sh --release "$r" build-armhf-"$r"/zarn_*_armhf.deb
  done
  # Each armhf package installs on its own release and on no other: apt's resolver, simulated
  # against each release's armhf package index.
  local folder own deb out
  for folder in build-armhf build-armhf-bookworm build-armhf-trixie; do
    own=$(sed -n 's/^ZARN_ARMHF_RELEASE:STRING=//p' "$folder/CMakeCache.txt")
    for r in bullseye "${ARMHF_RELEASES[@]}"; do
      for deb in "$folder"/zarn_*_armhf.deb "$folder"/zarn-dev_*_armhf.deb; do
        if out=$(bash tools/armhf-sysroot.sh --release "$r" --apt-get -s -q --no-install-recommends install "./$deb" 2>&1); then
          [ "$r" = "$own" ] || { echo "$deb of $own installs on $r"; return 1; }
        else
          [ "$r" != "$own" ] || { echo "$deb does not install on $own:"; echo "$out"; return 1; }
        fi
      done
    done
  done
  # zarn-dev of the build machine's release and its armhf twin install side by side (Multi-Arch:
  # same): every file outside the multiarch library folder is the same.
  local twin
  twin=$(ls build-armhf-*/zarn-dev_"$(dpkg-deb -f build/zarn-dev_*.deb Version)"_armhf.deb 2>/dev/null || true)
  if [ -n "$twin" ]; then
    local a b
    a=$(mktemp -d) b=$(mktemp -d)
    dpkg -x build/zarn-dev_*.deb "$a"
    dpkg -x "$twin" "$b"
    rm -rf "$a/usr/lib/$(gcc -dumpmachine)" "$b/usr/lib/arm-linux-gnueabihf"
    diff -r "$a" "$b" || { echo "zarn-dev differs between amd64 and armhf outside the library folder"; return 1; }
    rm -rf "$a" "$b"
  fi
  # Install, USB update, upgrade and removal in a throw-away root.
  bash tools/package-test.sh build/zarn_*_"$(dpkg --print-architecture)".deb
}

# The build on an ARMv6 board as docs/board-owner.md gives it, with Debian 11's own compiler (GCC 10) and
# CMake (3.18): in a bullseye root of the build machine's architecture, made once with debootstrap
# and cached in build-sysroot/, from the working tree's files.
stage_bullseye() {
  local base root=build-bullseye/root
  base=build-sysroot/bullseye-$(dpkg --print-architecture)-build.tar
  if [ ! -f "$base" ]; then
    mkdir -p build-sysroot
    rm -rf "$base.d"
    debootstrap --variant=minbase --include=build-essential,cmake,pkg-config,libpcap-dev,libsodium-dev,file \
      bullseye "$base.d" http://deb.debian.org/debian >build-sysroot/debootstrap-bullseye.log 2>&1 ||
      { tail -n 20 build-sysroot/debootstrap-bullseye.log; return 1; }
    tar -C "$base.d" -cf "$base.tmp" .
    mv "$base.tmp" "$base"
    rm -rf "$base.d"
  fi
  rm -rf build-bullseye
  mkdir -p "$root"
  tar -C "$root" -xf "$base"
  mkdir "$root/src"
  git ls-files -z | tar --null -T - -cf - | tar -C "$root/src" -xf -
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C sh -ec "cd /src
    cmake -S . -B build -DZARN_BUILD_TESTS=OFF -DZARN_BUILD_TOOLS=OFF -DZARN_WERROR=ON
    cmake --build build -j$JOBS
    cd build && cpack -G DEB"
  grep -q ' \./usr/lib/zarn/zarn_start$' <<<"$(dpkg-deb -c "$root"/src/build/zarn_*.deb)"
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

# The example, copied out of the repository, built against nothing but the installed zarn-dev
# package (unpacked with dpkg -x): with find_package and with pkg-config, for the build machine
# and for armhf (into a copy of the bullseye sysroot, run under qemu-arm); and embedded from
# source through add_subdirectory, which must leave the parent's settings alone.
stage_example() {
  local triplet src root deb
  triplet=$(gcc -dumpmachine)
  if ! ls build/zarn-dev_*.deb build-armhf/zarn-dev_*_armhf.deb >/dev/null 2>&1; then stage_package; fi
  rm -rf build-example
  mkdir -p build-example
  src=$(mktemp -d)/sibling
  cp -r examples/sibling "$src"

  root=$PWD/build-example/root
  deb=$(ls build/zarn-dev_*_"$(dpkg --print-architecture)".deb)
  dpkg -x "$deb" "$root"
  cmake -S "$src" -B build-example/cmake -DCMAKE_PREFIX_PATH="$root/usr"
  cmake --build build-example/cmake -j"$JOBS"
  run_example "$PWD/build-example/cmake/zarn_example"
  mkdir -p build-example/pc
  PKG_CONFIG_PATH="$root/usr/lib/$triplet/pkgconfig" make -C "$src" OUT="$PWD/build-example/pc"
  run_example "$PWD/build-example/pc/zarn_example"
  # The whole archive links into a shared object only when every module is position-independent.
  c++ -shared -o build-example/pc/libwhole.so -Wl,--whole-archive "$root/usr/lib/$triplet/libzarn_base.a" \
    -Wl,--no-whole-archive $(PKG_CONFIG_PATH="$root/usr/lib/$triplet/pkgconfig" pkg-config --libs zarn_base)

  cmake -S "$src" -B build-example/embed -DZARN_SOURCE_DIR="$PWD"
  grep -qx 'CMAKE_INSTALL_PREFIX:PATH=/usr/local' build-example/embed/CMakeCache.txt
  grep -qx 'CMAKE_BUILD_TYPE:STRING=' build-example/embed/CMakeCache.txt
  [ ! -e build-example/embed/CPackConfig.cmake ] || { echo "embedded build sets up packaging"; return 1; }
  cmake --build build-example/embed -j"$JOBS"
  for d in start update_controller link_stats plugins sim tests tools; do
    [ ! -e "build-example/embed/zarn/$d" ] || { echo "embedded build builds $d"; return 1; }
  done
  run_example "$PWD/build-example/embed/zarn_example"

  # With Debian 11's CMake 3.18, in the bullseye root of stage_bullseye against the zarn-dev
  # package built there; the program runs here too.
  local broot=build-bullseye/root
  if ! ls "$broot"/src/build/zarn-dev_*.deb >/dev/null 2>&1; then stage_bullseye; fi
  rm -rf "$broot/example"
  mkdir -p "$broot/example"
  cp -r "$src" "$broot/example/sibling"
  dpkg -x "$(ls "$broot"/src/build/zarn-dev_*.deb)" "$broot/example/root"
  chroot "$broot" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C sh -ec "cd /example
    cmake --version | head -n 1
    cmake -S sibling -B build -DCMAKE_PREFIX_PATH=/example/root/usr >/dev/null
    cmake --build build -j$JOBS >/dev/null"
  run_example "$PWD/$broot/example/build/zarn_example"

  # armhf: the sysroot copied with hard links (no space, the original stays clean) and the
  # package unpacked into it, as on a board's root with zarn-dev installed.
  local sysroot aroot arm
  sysroot=$(bash tools/armhf-sysroot.sh)
  aroot=$PWD/build-example/armhf-root
  cp -al "$sysroot" "$aroot"
  dpkg -x "$(ls build-armhf/zarn-dev_*_armhf.deb)" "$aroot"
  cmake -S "$src" -B build-example/armhf-cmake -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/armhf-toolchain.cmake" \
    -DZARN_SYSROOT="$aroot"
  cmake --build build-example/armhf-cmake -j"$JOBS"
  run_example qemu-arm-static -L "$aroot" "$PWD/build-example/armhf-cmake/zarn_example"
  mkdir -p build-example/armhf-pc
  arm="--target=arm-linux-gnueabihf --sysroot=$aroot -march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard -mthumb"
  PKG_CONFIG_SYSROOT_DIR="$aroot" PKG_CONFIG_LIBDIR="$aroot/usr/lib/arm-linux-gnueabihf/pkgconfig:$aroot/usr/share/pkgconfig" \
    make -C "$src" OUT="$PWD/build-example/armhf-pc" CC="clang $arm" CXX="clang++ $arm" \
    LDFLAGS=--ld-path=/usr/bin/arm-linux-gnueabihf-ld
  run_example qemu-arm-static -L "$aroot" "$PWD/build-example/armhf-pc/zarn_example"
  file build-example/armhf-pc/zarn_example | grep -q 'ARM'
  bash tools/check-elf-versions.sh build-example/armhf-pc/zarn_example build-example/armhf-cmake/zarn_example
  rm -rf "$(dirname "$src")"
}

# The whole system in virtual machines under qemu's emulation, everything from Debian's registry
# (tools/vm/assets.sh, cached in build-sysroot/vm): the radio guest on the amd64 and the armhf
# kernel (tools/vm/radio-guest.sh, with the library and zarn_link_stats of build and build-armhf),
# then the systemd guests (vm_system). One line per check; a failed guest keeps its console
# under build-vm/. ZARN_VM_NATIVE_BUILD and ZARN_VM_ARMHF_BUILD name other build folders.
stage_vm() {
  local failed=0 arch dir native=${ZARN_VM_NATIVE_BUILD:-build} armhf=${ZARN_VM_ARMHF_BUILD:-build-armhf}
  [ -f "$native/CMakeCache.txt" ] || cmake -S . -B "$native"
  [ -f "$armhf/CMakeCache.txt" ] || build_armhf
  bash tools/vm/assets.sh >/dev/null
  cmake --build "$native" -j"$JOBS" --target zarn_base zarn_link_stats >/dev/null
  cmake --build "$armhf" -j"$JOBS" --target zarn_base zarn_link_stats >/dev/null
  # The two radio guests at once (one emulated processor each), their lines in order afterwards.
  mkdir -p build-vm
  local -a pids=()
  for arch in amd64 armhf; do
    dir=$native
    [ $arch = amd64 ] || dir=$armhf
    bash tools/vm/radio-guest.sh $arch "$dir" build-vm/radio-$arch >build-vm/radio-$arch.txt 2>&1 &
    pids+=($!)
  done
  for dir in "${pids[@]}"; do wait "$dir" || failed=1; done
  cat build-vm/radio-amd64.txt build-vm/radio-armhf.txt
  if declare -F vm_system >/dev/null; then vm_system || failed=1; fi
  return $failed
}

# The systemd guests, with the package of the build machine (bookworm) and the armhf package of
# the oldest release (bullseye, build-armhf) installed as a board owner installs them
# (tools/vm/system-guest.sh) one after the other, and beside them the power cuts
# (tools/vm/powercut.sh, two guests): three guests at once, as they sleep through much of
# zarn_start. A package older than its build is made again.
# ZARN_VM_OUT names another folder than build-vm for their consoles.
vm_system() {
  local failed=0 native=${ZARN_VM_NATIVE_BUILD:-build} armhf=${ZARN_VM_ARMHF_BUILD:-build-armhf} dir deb part
  local out=${ZARN_VM_OUT:-build-vm}
  local -A pkg=()
  for dir in "$native" "$armhf"; do
    cmake --build "$dir" -j"$JOBS" >/dev/null
    deb=$(ls "$dir"/zarn_*.deb 2>/dev/null | head -n 1)
    if [ -z "$deb" ] || [ -n "$(find "$dir" -name zarn_start -type f -newer "$deb" -print -quit)" ]; then
      (cd "$dir" && cpack -G DEB >/dev/null)
      deb=$(ls "$dir"/zarn_*.deb | head -n 1)
    fi
    pkg[$dir]=$deb
  done
  local -a pids=()
  mkdir -p "$out"
  (
    status=0
    bash tools/vm/system-guest.sh amd64 "${pkg[$native]}" "$out/system-amd64" >"$out/system-amd64.txt" 2>&1 || status=1
    bash tools/vm/system-guest.sh armhf "${pkg[$armhf]}" "$out/system-armhf" >"$out/system-armhf.txt" 2>&1 || status=1
    exit $status
  ) &
  pids+=($!)
  bash tools/vm/powercut.sh "${pkg[$native]}" "$native" "$out/powercut" >"$out/powercut.txt" 2>&1 &
  pids+=($!)
  for part in "${pids[@]}"; do wait "$part" || failed=1; done
  for part in system-amd64 system-armhf powercut; do cat "$out/$part.txt"; done
  return $failed
}

stage_fuzz() {
  if [ -f tools/fuzz.sh ]; then bash tools/fuzz.sh; fi
}

# Every command block of the README and of the docs/ pages it links to runs as written
# (tools/doc-blocks.sh), in a scratch clone of the committed tree: the README's first command,
# then each page's blocks from the top of the clone, as a new user would after that command.
# Blocks that cannot run here are marked in the page, with the reason.
stage_readme() {
  local scratch rc=0
  local -a pages
  mapfile -t pages < <(grep -o '](docs/[A-Za-z0-9_-]*\.md)' README.md | sed 's/^](//; s/)$//' | awk '!seen[$0]++')
  scratch=$(mktemp -d)
  git clone -q . "$scratch/zarn"
  (cd "$scratch/zarn" && bash tools/doc-blocks.sh run README.md "${pages[@]}") || rc=1
  # Nothing but the build folders (ignored) was written into the checkout.
  if [ -n "$(git -C "$scratch/zarn" status --porcelain)" ]; then
    echo "the blocks wrote into the checkout:"
    git -C "$scratch/zarn" status --porcelain
    rc=1
  fi
  rm -rf "$scratch"
  return $rc
}

stage_style() {
  mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
  clang-format --dry-run -Werror "${files[@]}"
  # memsetClassFloat: records with float members are zeroed with memset, exact on IEEE-754 targets.
  cppcheck --quiet --error-exitcode=1 --std=c++17 --language=c++ \
    --enable=warning,portability --inline-suppr \
    --suppress=missingIncludeSystem --suppress=memsetClassFloat \
    -I include -I base base start update_controller link_stats plugins
  # The library's layer order and header kinds (base/README.md).
  bash tools/check-layers.sh
}

for s in "${STAGES[@]}"; do
  echo "=== quality stage: $s"
  "stage_$s"
done
echo "=== quality stages passed: ${STAGES[*]}"
