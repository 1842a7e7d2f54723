#!/bin/bash
# The air demo's attack runs say what the attacker sent and what each receiver took: against the
# plain link the controller takes forged and altered packets and a diagnosis names packets taken
# outside the streams' sequence; against the authenticated link neither end takes a forged or
# altered packet, and the last reading shows the link up. As root.
#   attack_test.sh DEMO
set -euo pipefail
demo=$1
out=$(mktemp)
trap 'rm -f "$out"' EXIT
fail() { cat "$out"; echo "FAIL: $1"; exit 1; }
# "  forged       14 sent,    14 taken,     0 refused" -> the taken count of that kind, per receiver
taken() { awk -v kind="$1" -v who="$2" '/^Attack at the /{at=$4} at==who && $1==kind {for(i=1;i<=NF;i++) if($i=="taken,") print $(i-1)}' "$out"; }

"$demo" --seconds 1.5 --attack >"$out" 2>&1 || fail "plain run failed"
grep -q "^Attack at the controller" "$out" || fail "no attack report"
[ "$(taken forged controller)" -gt 0 ] || fail "the plain link took no forged packet"
[ "$(taken altered controller)" -gt 0 ] || fail "the plain link took no altered packet"
grep -q "were taken outside their streams' sequence" "$out" || fail "no diagnosis of the attack"
grep -q "^Last reading while the link was up" "$out" || fail "no reading of the running link"

"$demo" --seconds 1.5 --attack --auth --pass "sky-high 42" >"$out" 2>&1 || fail "authenticated run failed"
for who in controller vehicle; do
  for kind in forged altered; do
    [ "$(taken $kind $who)" = 0 ] || fail "the $who took $kind packets"
  done
done
# The link was up: the last reading counts good packets per second.
awk '/^Last reading while the link was up/{getline; getline; if ($3+0 > 0) ok=1} END{exit !ok}' "$out" ||
  fail "the last reading shows no good packets"
echo "attack runs: plain link took forged and altered packets, authenticated link refused them"
