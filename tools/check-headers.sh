#!/bin/bash
# Compiles every installed header of the base library on its own, as C11 and as C++17, with
# warnings as errors, seeing nothing but the installed include folder: a header that needs
# another one first, includes one that is not installed, or uses C++ without saying so fails.
# Headers whose opening comment says "C++ only" are compiled as C++ alone.
#   bash tools/check-headers.sh <include folder holding zarn/> [C compiler] [C++ compiler]
set -euo pipefail
inc=$1
cc=${2:-cc}
cxx=${3:-c++}
shopt -s nullglob
headers=("$inc"/zarn/*.h)
[ ${#headers[@]} -gt 0 ] || { echo "no headers in $inc/zarn" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
for h in "${headers[@]}"; do
  name=$(basename "$h")
  # Included twice: the second inclusion must be a no-op.
  printf '#include <zarn/%s>\n#include <zarn/%s>\n' "$name" "$name" >"$tmp/t.src"
  langs="c++"
  sed -n '1,/^#pragma once/p' "$h" | grep -q 'C++ only' || langs="c c++"
  for lang in $langs; do
    if [ "$lang" = c ]; then
      cmd=("$cc" -std=c11 -Wpedantic -Wstrict-prototypes)
    else
      cmd=("$cxx" -std=c++17)
    fi
    if ! "${cmd[@]}" -x "$lang" -Wall -Wextra -Werror -fsyntax-only -I"$inc" "$tmp/t.src" 2>"$tmp/err"; then
      echo "header $name does not compile alone as $lang:"
      cat "$tmp/err"
      fail=1
    fi
  done
done
[ $fail -eq 0 ] && echo "headers: ${#headers[@]} compile alone ($cc, $cxx)"
exit $fail
