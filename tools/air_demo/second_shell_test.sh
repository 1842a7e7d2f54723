#!/bin/bash
# The line the air demo prints for a second shell shows the demo's live statistics: run as
# printed (with --once --json added), zarn_link_stats reads the receiver's segment and names the
# interface from the demo's install directory. As root.
#   second_shell_test.sh DEMO
set -euo pipefail
demo=$1
out=$(mktemp)
dir=""
# Its own process group, so that the demo and its vehicle side end together.
setsid "$demo" --seconds 60 >"$out" 2>&1 &
pid=$!
cleanup() {
  kill -TERM -- -"$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  [ -z "$dir" ] || rm -rf "$dir"
  rm -f "$out"
}
trap cleanup EXIT
prefix='Watch it from a second shell, as root: '
line=""
for _ in $(seq 600); do
  line=$(sed -n "s/^$prefix//p" "$out")
  [ -z "$line" ] || break
  kill -0 "$pid" 2>/dev/null || { cat "$out"; echo "the demo ended without the line"; exit 1; }
  sleep 0.1
done
[ -n "$line" ] || { cat "$out"; echo "no line for a second shell"; exit 1; }
echo "$prefix$line"
dir=${line##* --dir }
[[ $line == "nsenter -t $pid -m "*" --dir /tmp/zarn_air_demo_"* ]] || { echo "unexpected line"; exit 1; }
# A snapshot takes two readings 1 s apart; on a busy machine the vehicle may start sending later.
good=0
for _ in $(seq 10); do
  json=$($line --once --json)
  good=$(grep -o '"good_per_s":[0-9.]*' <<<"$json" | head -n 1 | cut -d: -f2)
  ! awk -v g="${good:-0}" 'BEGIN { exit !(g > 0) }' || break
done
echo "$json"
grep -q '"name":"wlan1","usb_port":"B"' <<<"$json"
awk -v g="${good:-0}" 'BEGIN { exit !(g > 0) }' || { echo "no good packets per second: $good"; exit 1; }
