#!/bin/bash
# tools/doc-blocks.sh finds every command block of a page with its mark (page.md holds one of
# each kind); run mode runs the unmarked ones and fails when one fails.
#   check_blocks.sh SOURCE_DIR
set -euo pipefail
src=$1 here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$here/page.md" "$scratch/page.md"
bash "$src/tools/doc-blocks.sh" list "$scratch/page.md" | sed "s|$scratch/page.md|PAGE|" >"$scratch/listed.txt"
diff -u "$here/expected.txt" "$scratch/listed.txt"
out=$(bash "$src/tools/doc-blocks.sh" run "$scratch/page.md")
grep -q '^doc-blocks: 3 blocks passed, 0 failed, 2 not run (marked)$' <<<"$out" || { echo "$out"; exit 1; }
printf '    echo before\n    false\n    echo not reached\n' >"$scratch/failing.md"
if out=$(bash "$src/tools/doc-blocks.sh" run "$scratch/failing.md"); then
  echo "a failing block passed: $out"
  exit 1
fi
grep -q 'FAILED' <<<"$out" && ! grep -q 'not reached' <<<"$out"
echo "blocks listed and run as expected"
