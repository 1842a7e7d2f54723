#!/bin/bash
# Installs the Debian packages the build, the tests and the tools need.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
PKGS=(
  build-essential cmake pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libpcap-dev libsodium-dev zlib1g-dev tcpdump iproute2 util-linux python3-cryptography
  zip unzip procps psmisc
  libcairo2-dev libisal-dev
  clang libclang-rt-14-dev clang-format cppcheck
)
# --cross adds Debian's armhf cross toolchain, the armhf libraries and qemu-user for the
# target-platform build and its tests under emulation, lintian for the packages, debootstrap
# for their install test and the Debian 11 build, systemd for the check of the unit, xfsprogs for
# the updater's check on large inode numbers (tools/large-inode-check.sh). The release
# itself builds against the bullseye sysroot of tools/armhf-sysroot.sh, which fetches its own
# libraries.
if [ "${1:-}" = "--cross" ]; then
  CROSS=1
  PKGS+=(crossbuild-essential-armhf qemu-user-static libpcap-dev:armhf libsodium-dev:armhf libgtest-dev:armhf libgmock-dev:armhf
    lintian debootstrap systemd xfsprogs
  )
fi
# One line per step; apt's and dpkg's own output goes to the log file.
LOG=${ZARN_DEPS_LOG:-${TMPDIR:-/tmp}/zarn-install-deps.log}
: >"$LOG"
run() {
  "$@" >>"$LOG" 2>&1 && return
  tail -n 20 "$LOG" >&2
  echo "install-deps: failed: $* (whole output in $LOG)" >&2
  exit 1
}
if [ -n "${CROSS:-}" ] && ! dpkg --print-foreign-architectures | grep -qx armhf; then
  echo "install-deps: adding the armhf architecture"
  run $SUDO dpkg --add-architecture armhf
fi
# A package installed for two architectures is asked for by its host-architecture name.
installed() {
  dpkg -s "$1" >/dev/null 2>&1 || { [[ $1 != *:* ]] && dpkg -s "$1:$(dpkg --print-architecture)" >/dev/null 2>&1; }
}
missing=()
for p in "${PKGS[@]}"; do
  installed "$p" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#PKGS[@]} packages are installed"
  exit 0
fi
echo "install-deps: reading the package lists"
run $SUDO apt-get update -qq
# An armhf library and the build machine's copy of the same package must have the same version
# (multiarch), so installing the armhf ones may upgrade installed host packages too.
echo "install-deps: installing ${#missing[@]} packages (log: $LOG)${CROSS:+; the armhf libraries may upgrade their host packages to the same version}"
run $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
echo "install-deps: done"
