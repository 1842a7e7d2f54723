#!/bin/bash
# Main job: builds the project and runs a simulated boot of zarn_start on the simulated board
# (tests/simboard), showing its console output and the system log it wrote.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" >/dev/null
echo "build done"

[ "$(id -u)" -eq 0 ] || { echo "demo: the simulated board needs root (mount namespaces): sudo bash tools/demo.sh" >&2; exit 1; }

export ZARN_START="$PWD/build/start/zarn_start"
board() { tests/simboard/simboard --sibling build/tests/simboard/zarn_fake_sibling -- bash -c "$1"; }

# One boot: the scenario, then zarn_start on /dev/pts/0 (script gives it the board's first pty).
boot='
  scenario $SCENARIO + siblings
  echo "================ console of zarn_start ($TITLE) ================"
  script -qec "$ZARN_START" /dev/null < /dev/null | tr -d "\r"
  echo
  echo "================ logs/log_system.txt ================"
  cat logs/log_system.txt
'
TITLE="vehicle: Pi Zero 2, CSI camera, one 5.8 GHz adapter" \
SCENARIO="board 2902120 + camera csi + nic wlan0 rtl88xxau 00:c0:ca:ab:cd:ef 1-1.3 0 2.4,5.8" \
  board "$boot"
