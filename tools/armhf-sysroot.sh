#!/bin/bash
# Assembles the armhf sysroot of one Debian release that the armhf release for that release is
# built against (bullseye: glibc 2.31 and GCC 10's libstdc++, the oldest boards; bookworm; trixie,
# whose 32-bit libraries use a 64-bit time_t), and with which qemu-arm runs the unit tests. The
# packages of tools/armhf-sysroot.packages, the release's C++ library, the ones given as arguments
# and the ones in ZARN_SYSROOT_PACKAGES, with their library dependencies, are fetched from the
# release's Debian suite with apt-get download through a private apt configuration (the host's apt
# sources and state stay untouched) and unpacked with dpkg -x.
#   bash tools/armhf-sysroot.sh [--release bullseye|bookworm|trixie] [PACKAGE...]
# prints the sysroot directory on success.
#   bash tools/armhf-sysroot.sh [--release R] --apt-get ARG...
# runs apt-get with the release's private configuration and armhf package index instead (read
# when there is none yet), e.g. "-s install ./zarn_1.0.0+deb13_armhf.deb" to see whether a package
# installs on that release. The release is bullseye unless --release or
# ZARN_ARMHF_RELEASE says otherwise. The sysroot is build-sysroot/<release>-armhf
# (ZARN_SYSROOT_CACHE moves build-sysroot/); the fetched packages stay in
# build-sysroot/debs/<release> and a sysroot is rebuilt only when its package list changes, so a
# second run needs no network.
set -euo pipefail
cd "$(dirname "$0")/.."
RELEASE=${ZARN_ARMHF_RELEASE:-bullseye}
if [ "${1:-}" = "--release" ]; then
  RELEASE=${2:?--release needs a name}
  shift 2
fi
APT_ONLY=
if [ "${1:-}" = "--apt-get" ]; then
  APT_ONLY=1
  shift
fi
# The release's Debian version and the GCC whose C++ library its compiler uses.
case $RELEASE in
  bullseye) DEBIAN_VERSION=11 GCC_VERSION=10 ;;
  bookworm) DEBIAN_VERSION=12 GCC_VERSION=12 ;;
  trixie) DEBIAN_VERSION=13 GCC_VERSION=14 ;;
  *) echo "armhf sysroot: unknown release $RELEASE (bullseye, bookworm or trixie)" >&2; exit 2 ;;
esac
CACHE=${ZARN_SYSROOT_CACHE:-$PWD/build-sysroot}
ROOT=$CACHE/$RELEASE-armhf
APTDIR=$CACHE/apt/$RELEASE
DEBS=$CACHE/debs/$RELEASE
mkdir -p "$CACHE"
exec 9>"$CACHE/.lock"
flock 9

# The private apt configuration of the release: its sources, lists, cache and an empty status.
apt_setup() {
  mkdir -p "$APTDIR/lists/partial" "$APTDIR/cache/archives/partial" "$APTDIR/sources.list.d" "$DEBS"
  cat >"$APTDIR/sources.list" <<SOURCES
deb [arch=armhf signed-by=/usr/share/keyrings/debian-archive-$RELEASE-stable.gpg] http://deb.debian.org/debian $RELEASE main
SOURCES
  touch "$APTDIR/status"
  APT_OPTS=(
    -o "Dir::Etc::sourcelist=$APTDIR/sources.list" -o "Dir::Etc::sourceparts=$APTDIR/sources.list.d"
    -o "Dir::Etc::Preferences=/dev/null" -o "Dir::Etc::PreferencesParts=$APTDIR/sources.list.d"
    -o "Dir::State=$APTDIR" -o "Dir::State::Lists=$APTDIR/lists" -o "Dir::State::status=$APTDIR/status"
    -o "Dir::Cache=$APTDIR/cache" -o "APT::Architecture=armhf" -o "APT::Architectures::=armhf"
    -o "Debug::NoLocking=1" -o "APT::Sandbox::User=root"
  )
}
if [ -n "$APT_ONLY" ]; then
  apt_setup
  compgen -G "$APTDIR/lists/*_Packages*" >/dev/null || apt-get "${APT_OPTS[@]}" -qq update >&2
  exec apt-get "${APT_OPTS[@]}" "$@"
fi

# Requested packages: the list file (comments and blank lines skipped), then the extra ones.
mapfile -t wanted < <(sed 's/#.*//; s/[[:space:]]//g; /^$/d' tools/armhf-sysroot.packages)
wanted+=("libstdc++-$GCC_VERSION-dev")
# shellcheck disable=SC2206
wanted+=("$@" ${ZARN_SYSROOT_PACKAGES:-})
# A change of the list or of this script rebuilds the sysroot.
request=$(echo "$RELEASE"; printf '%s\n' "${wanted[@]}" | sort -u; sha256sum "$0" | cut -d' ' -f1)
if [ -f "$ROOT/.packages" ] && [ "$(cat "$ROOT/.packages")" = "$request" ]; then
  echo "$ROOT"
  exit 0
fi

# Packages fetched before there was a folder per release are bullseye's.
if compgen -G "$CACHE/debs/*.deb" >/dev/null; then
  mkdir -p "$CACHE/debs/bullseye"
  mv "$CACHE"/debs/*.deb "$CACHE/debs/bullseye/"
fi
apt_setup
echo "armhf sysroot: reading the $RELEASE package index" >&2
apt-get "${APT_OPTS[@]}" -qq update >&2

# Dependency closure over libraries: the linker needs the libraries that linked libraries need,
# and qemu needs them at run time. Of alternatives the first is taken; virtual names are skipped.
is_library() { [[ $1 == *lib* || $1 == *-dev || $1 == gcc-*-base ]] && [[ $1 != *perl* ]]; }
declare -A seen=()
queue=("${wanted[@]}")
while [ ${#queue[@]} -gt 0 ]; do
  batch=()
  for p in "${queue[@]}"; do
    [ -n "${seen[$p]:-}" ] || { seen[$p]=1; batch+=("$p"); }
  done
  queue=()
  [ ${#batch[@]} -gt 0 ] || break
  while read -r dep; do
    is_library "$dep" && [ -z "${seen[$dep]:-}" ] && queue+=("$dep")
  done < <(apt-cache "${APT_OPTS[@]}" depends --no-recommends --no-suggests --no-conflicts \
    --no-breaks --no-replaces --no-enhances "${batch[@]}" |
    awk '/^ /{ alt = prev; prev = ($1 ~ /^\|/) } /^  *\|?(Pre)?Depends:/ && !alt && $2 !~ /^</ { print $2 }')
done
mapfile -t pkgs < <(printf '%s\n' "${!seen[@]}" | sort)

echo "armhf sysroot: fetching ${#pkgs[@]} $RELEASE packages" >&2
(cd "$DEBS" && apt-get "${APT_OPTS[@]}" -qq download "${pkgs[@]}" >&2)

rm -rf "$ROOT.new"
mkdir -p "$ROOT.new"
for p in "${pkgs[@]}"; do
  debs=("$DEBS/${p}_"*.deb)
  [ -f "${debs[-1]}" ] || { echo "armhf sysroot: $p was not fetched" >&2; exit 1; }
  dpkg -x "${debs[-1]}" "$ROOT.new"
  # The libraries' symbols and shlibs files, gathered at the sysroot's top as in a package build
  # tree: dpkg-shlibdeps takes the packages' dependencies on the sysroot's libraries from there.
  mkdir -p "$ROOT.new/DEBIAN"
  for c in symbols shlibs; do
    dpkg-deb --ctrl-tarfile "${debs[-1]}" | tar -xO "./$c" 2>/dev/null >>"$ROOT.new/DEBIAN/$c" || true
  done
done
# One library folder, as on a merged-/usr system: qemu-arm takes a file from the host when the
# sysroot lacks it, and the loader looks in /lib/<triplet> first, where the host's newer armhf
# libraries would shadow the sysroot's /usr/lib ones.
# (trixie's packages already put everything under /usr.)
if [ -d "$ROOT.new/lib" ]; then
  cp -a "$ROOT.new/lib/." "$ROOT.new/usr/lib/"
  rm -rf "$ROOT.new/lib"
fi
ln -s usr/lib "$ROOT.new/lib"
# Absolute links point into the host; make them relative inside the sysroot.
while IFS= read -r link; do
  target=$(readlink "$link")
  [[ $target == /* ]] && ln -sfnr "$ROOT.new$target" "$link"
done < <(find "$ROOT.new" -type l)
# What the build needs to know of the release (cmake/armhf-toolchain.cmake reads it).
printf 'ZARN_DEBIAN_RELEASE=%s\nZARN_DEBIAN_VERSION=%s\nZARN_GCC_VERSION=%s\n' \
  "$RELEASE" "$DEBIAN_VERSION" "$GCC_VERSION" >"$ROOT.new/.release"
printf '%s\n' "$request" >"$ROOT.new/.packages"
rm -rf "$ROOT"
mv "$ROOT.new" "$ROOT"
echo "armhf sysroot: ready" >&2
echo "$ROOT"
