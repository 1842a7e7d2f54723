#!/bin/bash
# Lists the tests of a build folder and refuses names that change between builds or cannot be
# read: a printed parameter (a struct prints as its raw bytes, pointers included), an index in
# place of a parameterised case's name (INSTANTIATE_TEST_SUITE_P without a name generator),
# characters other than letters, digits, '_', '.' and '/', or more than 120 characters.
#   check_names.sh CTEST BUILD_DIR
set -euo pipefail
ctest=$1 build=$2
names=$(cd "$build" && "$ctest" -N | sed -n 's/^ *Test  *#[0-9]*: //p')
[ -n "$names" ] || { echo "no tests listed in $build"; exit 1; }
bad=$(grep -E -e '[^A-Za-z0-9_./]' -e '/[0-9]+$' <<<"$names" || true)
long=$(awk 'length($0) > 120' <<<"$names")
if [ -n "$bad$long" ]; then
  echo "Test names that change between builds or cannot be read:"
  printf '%s\n' "$bad" "$long" | sed '/^$/d'
  exit 1
fi
echo "$(wc -l <<<"$names") test names checked"
