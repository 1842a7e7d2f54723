#!/bin/bash
# Main job: builds the project, then boots zarn_start on two simulated boards (sim/board): a
# vehicle (Pi Zero 2, CSI camera, one 5.8 GHz adapter) and a controller (Pi 4, two adapters). For each
# boot it shows the console output, the key lines of logs/log_system.txt and a summary of what the
# boot produced. Each board's files stay in build/demo/<board>/ (home/ is its /home/pi/zarn).
set -euo pipefail
cd "$(dirname "$0")/.."
# The simulated board uses mount and process namespaces, which need root.
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "demo: run as root (the simulated board needs namespaces)" >&2; exit 1; }
  exec sudo bash "$0" "$@"
fi
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" >/dev/null
echo "build done"


export ZARN_START="$PWD/build/start/zarn_start" BOOT_SUMMARY="$PWD/build/tools/boot_summary/boot_summary"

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
  rm -rf "build/demo/$1"
  TITLE="$2" SCENARIO="$3" sim/board/simboard --dir "build/demo/$1" \
    --sibling build/sim/board/zarn_fake_sibling -- bash -c "$boot"
}

run_board vehicle "Vehicle: Raspberry Pi Zero 2, CSI camera, one 5.8 GHz adapter on USB port 1-1.3" \
  "board 2902120 + camera csi + nic wlan0 rtl88xxau 00:c0:ca:ab:cd:ef 1-1.3 0 2.4,5.8"
run_board controller "Controller: Raspberry Pi 4B, no camera, adapters on USB ports 1-1.2 (5.8 GHz) and 1-1.1.2 (2.4 GHz)" \
  "board c03111 + nic wlan0 rtl88xxau 00:c0:ca:12:34:56 1-1.2 0 2.4,5.8 + nic wlan1 rt2800usb 00:0f:00:ab:cd:01 1-1.1.2 1 2.4"
echo
echo "Files of both boards: build/demo/vehicle/home and build/demo/controller/home (calls.log: every tool and program run)."

# The radio link between the two sides over the virtual air (TAP adapters in a private network
# namespace), with a lossy and slightly corrupting channel: the controller's receive statistics.
echo
echo "################ Radio link over the virtual air: 10 % loss, 2 % corruption ################"
build/tools/air_demo/zarn_air_demo --seconds 2 --loss 10 --corrupt 2

# An attacker node injecting forged, altered and replayed frames, first against the plain link,
# then against the authenticated one.
echo
echo "################ Radio link under attack: plain ################"
build/tools/air_demo/zarn_air_demo --seconds 2 --attack
echo
echo "################ Radio link under attack: authenticated ################"
build/tools/air_demo/zarn_air_demo --seconds 2 --attack --auth --pass "sky-high 42"
