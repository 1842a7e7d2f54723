#!/bin/bash
# Installs the Debian packages the build, the tests and the tools need.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
PKGS=(
  build-essential cmake pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libpcap-dev libsodium-dev zlib1g-dev tcpdump iproute2 util-linux
  zip unzip procps psmisc
  libcairo2-dev libisal-dev
  clang libclang-rt-14-dev clang-format cppcheck
)
# --cross adds Debian's armhf cross toolchain, the armhf libraries and qemu-user for the
# target-platform build and its tests under emulation, lintian for the packages and debootstrap
# for their install test. The release itself builds against the bullseye sysroot of
# tools/armhf-sysroot.sh, which fetches its own libraries.
if [ "${1:-}" = "--cross" ]; then
  dpkg --print-foreign-architectures | grep -qx armhf || $SUDO dpkg --add-architecture armhf
  PKGS+=(crossbuild-essential-armhf qemu-user-static libpcap-dev:armhf libsodium-dev:armhf libgtest-dev:armhf libgmock-dev:armhf
    lintian debootstrap
  )
fi
missing=()
for p in "${PKGS[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
