#!/bin/bash
# The command blocks of the README and the pages of docs/, run as written.
#   doc-blocks.sh list PAGE...    every block: page:line, then "run" or "not run: <reason>"
#   doc-blocks.sh run PAGE...     runs each block that is not marked, in page order, each from
#                                 the top of the checkout in a fresh bash (-e -o pipefail)
# A block is an indented code block (four spaces, not within a list item) or a fenced one whose
# info string is sh or bash; other fenced blocks (C, data) are not commands. A block that cannot run here carries the
# line "<!-- not run: <reason> -->" right before it (output shown as an example, lines of a file,
# a board's commands, lines a CI stage runs itself). Each block runs with a time limit
# (DOC_BLOCK_TIMEOUT seconds, default 1800); its output goes to the terminal.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-}
shift || true
[ "$mode" = list ] || [ "$mode" = run ] || { sed -n '2,4p' "$0"; exit 2; }
[ $# -gt 0 ] || { echo "doc-blocks: no pages given" >&2; exit 2; }

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# Writes each block of a page to $out/<n>.sh with $out/<n>.where ("page:line") and, when marked,
# $out/<n>.skip (the reason). n counts on from $2.
extract() { # page first-number
  awk -v page="$1" -v n="$2" -v out="$out" '
    function finish() {
      if (!inblock) return
      f = out "/" n ".sh"
      printf "%s", body > f; close(f)
      f = out "/" n ".where"; print page ":" start > f; close(f)
      if (reason != "") { f = out "/" n ".skip"; print reason > f; close(f) }
      n++; inblock = 0; body = ""; reason = ""; pending = ""
    }
    {
      line = $0
      if (fenced) {
        if (line ~ /^```/) { fenced = 0; if (shell) finish(); else { inblock = 0; body = "" }; prev = ""; next }
        if (shell) body = body line "\n"
        next
      }
      if (line ~ /^```/) {
        lang = line; sub(/^```[ ]*/, "", lang); sub(/[ ].*$/, "", lang)
        fenced = 1; shell = (lang == "sh" || lang == "bash"); inblock = shell; start = NR + 1
        reason = pending; pending = ""; body = ""
        next
      }
      if (inblock) {
        if (line ~ /^    / || line ~ /^[ ]*$/) {
          if (line ~ /^[ ]*$/) blanks = blanks "\n"; else { body = body blanks substr(line, 5) "\n"; blanks = "" }
          next
        }
        blanks = ""; finish()
      }
      if (line ~ /^<!-- not run: .* -->$/) { pending = line; sub(/^<!-- not run: /, "", pending); sub(/ -->$/, "", pending); prev = ""; next }
      # After a list item, indented text continues the item (Markdown renders no code block).
      if (line ~ /^([-*+]|[0-9]+\.) /) inlist = 1
      else if (line !~ /^[ ]*$/ && line !~ /^ /) inlist = 0
      if (line ~ /^    / && prev ~ /^[ ]*$/ && !inlist) {
        inblock = 1; start = NR; body = substr(line, 5) "\n"; blanks = ""; reason = pending; pending = ""
        next
      }
      if (line !~ /^[ ]*$/) pending = ""
      prev = line
    }
    END { finish(); print n > (out "/count") }
  ' prev="" "$1"
}

n=0
for page in "$@"; do
  [ -f "$page" ] || { echo "doc-blocks: no page $page" >&2; exit 2; }
  extract "$page" "$n"
  n=$(cat "$out/count")
done

failed=0 ran=0 skipped=0
for ((i = 0; i < n; i++)); do
  where=$(cat "$out/$i.where")
  if [ -f "$out/$i.skip" ]; then
    echo "== $where: not run: $(cat "$out/$i.skip")"
    skipped=$((skipped + 1))
    continue
  fi
  if [ "$mode" = list ]; then
    echo "== $where: run"
    sed 's/^/   | /' "$out/$i.sh"
    continue
  fi
  echo "== $where: running"
  sed 's/^/   | /' "$out/$i.sh"
  start=$(date +%s)
  if timeout "${DOC_BLOCK_TIMEOUT:-1800}" bash -e -o pipefail "$out/$i.sh" </dev/null; then
    echo "== $where: passed in $(($(date +%s) - start)) s"
    ran=$((ran + 1))
  else
    echo "== $where: FAILED (exit $?) after $(($(date +%s) - start)) s"
    failed=$((failed + 1))
  fi
done
if [ "$mode" = run ]; then
  echo "doc-blocks: $ran blocks passed, $failed failed, $skipped not run (marked)"
  [ "$failed" -eq 0 ]
fi
