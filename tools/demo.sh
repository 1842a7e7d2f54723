#!/bin/bash
# Main job: builds the project, then boots zarn_start on two simulated boards (sim/board): a
# vehicle (Pi Zero 2, CSI camera, one 5.8 GHz adapter) and a controller (Pi 4, two adapters). For each
# boot it shows the console output, the key lines of logs/log_system.txt and a summary of what the
# boot produced. The build is in build-demo/, apart from the test suite's build/; each board's files
# stay in build-demo/<board>/ (home/ is its /home/pi/zarn).
set -euo pipefail
cd "$(dirname "$0")/.."
# The simulated board uses mount and process namespaces, which need root.
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "demo: run as root (the simulated board needs namespaces)" >&2; exit 1; }
  exec sudo bash "$0" "$@"
fi
B=build-demo
echo "demo: building in $B/ (compiler output in $B/build.log)"
cmake -S . -B "$B" >/dev/null
# The build's progress on one line (on a terminal) or every 20 % (into a file or pipe).
progress() {
  local shown=-1 line pct
  while IFS= read -r line; do
    [[ $line =~ ^\[\ *([0-9]+)%\] ]] || continue
    pct=${BASH_REMATCH[1]}
    if [ -t 1 ]; then
      [ "$pct" = "$shown" ] || printf '\rdemo: building %3d%%' "$pct"
      shown=$pct
    elif [ $((pct / 20)) -gt $((shown / 20)) ] || [ "$shown" -lt 0 ]; then
      echo "demo: building $pct%"
      shown=$pct
    fi
  done
  [ ! -t 1 ] || echo
}
if ! cmake --build "$B" -j"$(nproc)" 2>&1 | tee "$B/build.log" | progress; then
  tail -n 30 "$B/build.log" >&2
  echo "demo: the build failed (whole output in $B/build.log)" >&2
  exit 1
fi
echo "demo: build done"


export ZARN_START="$PWD/$B/start/zarn_start" BOOT_SUMMARY="$PWD/$B/tools/boot_summary/boot_summary"

# One boot of a fresh image: the scenario, config/firstboot.txt, then zarn_start on /dev/pts/0
# (script gives it the board's first pty, the console it insists on).
boot='
  scenario $SCENARIO + siblings
  mkdir -p config && touch config/firstboot.txt
  echo
  echo "################ $TITLE ################"
  echo "---------------- console of zarn_start ----------------"
  script -qec "$ZARN_START" /dev/null < /dev/null | tr -d "\r"
  echo
  echo "---------------- key lines of logs/log_system.txt ($(wc -l < logs/log_system.txt) lines in all) ----------------"
  grep -E "Detected board Id|System Hardware|Hardware: Detected|System detected as|Radio interface:|supported bands|First Boot|Saved vehicle configuration|NICs hardware|Executing command: (mkfifo|\./zarn_|rm -rf config)|Zarn Start Finished" logs/log_system.txt
  echo
  echo "---------------- summary ----------------"
  "$BOOT_SUMMARY" /home/pi/zarn
  echo "  programs started:  $(grep -E "^(zarn_|con2fbmap)" "$SIMBOARD_DIR/calls.log" | tr "\n" "," | sed "s/,$//; s/,/, /g")"
  running=""
  for p in zarn_initdhcp zarn_vehicle zarn_central; do pidof "$p" >/dev/null && running="$running $p"; done
  echo "  still running:    $running"
'
run_board() { # name title scenario
  rm -rf "${B:?}/$1"
  TITLE="$2" SCENARIO="$3" sim/board/simboard --dir "$B/$1" \
    --sibling "$B/sim/board/zarn_fake_sibling" -- bash -c "$boot"
}

run_board vehicle "Vehicle: Raspberry Pi Zero 2, CSI camera, one 5.8 GHz adapter on USB port 1-1.3" \
  "board 2902120 + camera csi + nic wlan0 rtl88xxau 00:c0:ca:ab:cd:ef 1-1.3 0 2.4,5.8"
run_board controller "Controller: Raspberry Pi 4B, no camera, adapters on USB ports 1-1.2 (5.8 GHz) and 1-1.1.2 (2.4 GHz)" \
  "board c03111 + nic wlan0 rtl88xxau 00:c0:ca:12:34:56 1-1.2 0 2.4,5.8 + nic wlan1 rt2800usb 00:0f:00:ab:cd:01 1-1.1.2 1 2.4"
echo
echo "Files of both boards: $B/vehicle/home and $B/controller/home (calls.log: every tool and program run)."

# The radio link between the two sides over the virtual air (TAP adapters in a private network
# namespace), with a lossy and slightly corrupting channel: the controller's receive statistics.
echo
echo "################ Radio link over the virtual air: 10 % loss, 2 % corruption ################"
"$B/tools/air_demo/zarn_air_demo" --seconds 2 --loss 10 --corrupt 2

# An attacker node injecting forged, altered and replayed frames, first against the plain link,
# then against the authenticated one.
echo
echo "################ Radio link under attack: plain ################"
"$B/tools/air_demo/zarn_air_demo" --seconds 2 --attack
echo
echo "################ Radio link under attack: authenticated ################"
"$B/tools/air_demo/zarn_air_demo" --seconds 2 --attack --auth --pass "sky-high 42"
