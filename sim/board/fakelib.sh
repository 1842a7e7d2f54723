# Shared part of the fake platform tools in bin/: logs the invocation and serves fixed answers.
# Sourced by every fake; SIMBOARD_DIR is the board's run directory.
SIMBOARD_DATA="${SIMBOARD_DIR:-/nonexistent}/data"
fake_tool="$(basename "$0")"
# One line per invocation: the tool name and its arguments, separated by single spaces.
printf '%s\n' "$fake_tool${*:+ $*}" >> "${SIMBOARD_DIR:-/tmp}/calls.log" 2>/dev/null || true
# A fixed answer set with "scenario answer" wins over the tool's own behaviour.
fake_key="$(printf '%s' "$*" | md5sum | cut -c1-16)"
if [ -f "$SIMBOARD_DATA/answers/$fake_tool/$fake_key" ]; then
  cat "$SIMBOARD_DATA/answers/$fake_tool/$fake_key"
  exit "$(cat "$SIMBOARD_DATA/answers/$fake_tool/$fake_key.rc" 2>/dev/null || echo 0)"
fi
# True when the calling process holds capability number $1 in its effective set. Interface and
# radio settings need CAP_NET_ADMIN (12) on a real board, so the fakes refuse them without it.
fake_has_cap() {
  local eff
  eff=$(awk '/^CapEff:/ { print $2 }' /proc/self/status)
  (( (16#$eff >> $1) & 1 ))
}
