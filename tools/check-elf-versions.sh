#!/bin/bash
# Checks that no ELF file needs a symbol version newer than its target release has. The release
# is bullseye unless --release says otherwise: glibc 2.31, GCC 10's libstdc++ (GLIBCXX_3.4.28,
# CXXABI_1.3.12) and libgcc_s (GCC_10.0), as on Debian 11 and Raspberry Pi OS Bullseye, the oldest
# target; bookworm (glibc 2.36, GCC 12) and trixie (glibc 2.41, GCC 14) for their own builds.
# Arguments are ELF files, folders (searched) or .deb packages (unpacked). Prints the newest
# version of each kind per file; exits 1 on any file over a limit.
#   bash tools/check-elf-versions.sh [--release bullseye|bookworm|trixie] build-armhf/zarn_*_armhf.deb
set -euo pipefail
release=bullseye
if [ "${1:-}" = "--release" ]; then
  release=${2:?--release needs a name}
  shift 2
fi
case $release in
  bullseye) declare -A LIMIT=([GLIBC]=2.31 [GLIBCXX]=3.4.28 [CXXABI]=1.3.12 [GCC]=10.0) ;;
  bookworm) declare -A LIMIT=([GLIBC]=2.36 [GLIBCXX]=3.4.30 [CXXABI]=1.3.13 [GCC]=12.0) ;;
  trixie) declare -A LIMIT=([GLIBC]=2.41 [GLIBCXX]=3.4.33 [CXXABI]=1.3.15 [GCC]=14.0) ;;
  *) echo "check-elf-versions: unknown release $release" >&2; exit 2 ;;
esac
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
files=()
for a in "$@"; do
  if [[ $a == *.deb ]]; then
    d="$tmp/$(basename "$a")"
    dpkg-deb -x "$a" "$d"
    a=$d
  fi
  while IFS= read -r f; do
    [ "$(head -c4 "$f" | od -An -c | tr -d ' ')" = '177ELF' ] && files+=("$f")
  done < <(find "$a" -type f)
done
[ ${#files[@]} -gt 0 ] || { echo "check-elf-versions: no ELF file in: $*" >&2; exit 1; }
bad=0
for f in "${files[@]}"; do
  # Versions of the dynamic symbols the file takes from other objects.
  needed=$(objdump -T "$f" | awk '$0 ~ /\*UND\*/ { for (i = 1; i <= NF; i++) if ($i ~ /^\(?(GLIBC|GLIBCXX|CXXABI|GCC)_[0-9.]+\)?$/) { gsub(/[()]/, "", $i); print $i } }' | sort -u)
  line=""
  for kind in GLIBC GLIBCXX CXXABI GCC; do
    newest=$(grep "^${kind}_" <<<"$needed" | sed "s/^${kind}_//" | sort -V | tail -n1 || true)
    [ -n "$newest" ] || continue
    line+=" ${kind}_$newest"
    if [ "$(printf '%s\n%s\n' "$newest" "${LIMIT[$kind]}" | sort -V | tail -n1)" != "${LIMIT[$kind]}" ]; then
      line+=" (over ${kind}_${LIMIT[$kind]})"
      bad=1
    fi
  done
  echo "${f#"$tmp"/}:${line:- no versioned symbols}"
done
exit $bad
