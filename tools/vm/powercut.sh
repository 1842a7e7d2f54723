#!/bin/bash
# Power cuts: the amd64 guest of the systemd root, booted with a light init that runs the same
# programs on the same ext4 image (tools/vm/cut-init.sh), has its power pulled (qemu killed; the
# disks use cache=unsafe, so whatever the guest had not written out is lost) at a random point of
# a boot, a model and settings save, a USB update or a /boot/config.txt edit (on the FAT boot
# partition), in turn. The next boot must complete, and every watched file must hold either its
# old or its new complete content: the guest announces the new content of each step before it
# begins, and prints the state of every file when it comes up again. A step reported done must be
# on the storage (each save syncs). Prints one line per cut that went wrong and a summary.
#   bash tools/vm/powercut.sh PACKAGE.deb BUILD [WORK]
# PACKAGE is the amd64 package, BUILD a build folder with the library (for the writer program).
# WORK (default build-vm/powercut) keeps the consoles of failed cuts. VM_CUTS (default 52) sets
# the number of cuts, VM_CUT_SEED the random seed (printed, for a run to be repeated),
# VM_CUT_STREAMS the guests run at once (default 2), VM_CUT_TIMEOUT bounds a boot (default 400 s,
# a bound for a guest that hangs), VM_CUT_OPS the operations taken in turn (default "boot model
# update config"), VM_CUT_KEEP=1 keeps every console.
set -euo pipefail
cd "$(dirname "$0")/../.."
deb=$(realpath "$1") build=$2 work=${3:-build-vm/powercut}
cuts=${VM_CUTS:-52}
seed=${VM_CUT_SEED:-$(($(date +%s) % 32768))}
RANDOM=$seed
# shellcheck disable=SC1091
. tools/vm/guest.sh
. tools/vm/initramfs.sh
. tools/vm/system-image.sh

rm -rf "$work"
mkdir -p "$work"
lib=$(find "$build" -name libzarn_base.a -not -path '*/_CPack_Packages/*' -print -quit)
[ -n "$lib" ] || { echo "vm powercut: $build has no library" >&2; exit 1; }
c++ -std=c++17 -O2 -Wall -Wextra -Werror -Iinclude tools/vm/cut/writer.cpp "$lib" -Wl,--as-needed -lpcap -lsodium \
  -lrt -ldl -pthread -o "$work/zarn_vm_cut_writer"
vm_system_image amd64 "$deb" "$work/image" tools/vm/cut-init.sh "$work/zarn_vm_cut_writer"

# The longest random wait after an operation's first step began, in ms: about one zarn_start run,
# about two steps of the others.
declare -A WINDOW=([boot]=6500 [model]=1200 [update]=2500 [config]=600)
read -ra OPS <<<"${VM_CUT_OPS:-boot model update config}"

# One stream of cuts on its own copy of the disks. Writes its failures to out.txt and its counts
# to counts in its folder.
stream() { # folder cuts first-operation seed
  local dir=$1 cuts=$2 first=$3 console=$1/console.txt guest c op delay last
  local -A allowed=() cur=() pending=() cut_count=() gen=([boot]=1 [model]=1 [update]=1 [config]=1)
  local failed=0 checked=0 during=0 between=0 repaired=0 completed=0 last_inflight=0
  local -a disks
  RANDOM=$4
  cp --sparse=always "$work/image/disk.img" "$work/image/boot.img" "$dir/"
  mapfile -t disks < <(vm_disks amd64 "$dir/disk.img" "$dir/boot.img")

  start_guest() { # op gen
    vm_run powercut amd64 "${VM_CUT_TIMEOUT:-400}" "$console" -kernel "$VM_KERNEL_AMD64" \
      -initrd "$work/image/initrd.img" "${disks[@]}" \
      -append "console=ttyS0 root=/dev/vda zinit=/opt/zarn-vm/init zinit-then=/opt/zarn-vm/cut-init.sh zop=$1 zgen=$2 panic=-1 $VM_KERNEL_OPTIONS ${VM_CUT_APPEND:-}" ${VM_CUT_QEMU:-} \
      >"$dir/run.txt" 2>&1 &
    guest=$!
  }
  # Waits until the console shows the line; 1 when the guest ended first or the time ran out.
  wait_line() { # pattern seconds
    local end=$((SECONDS + $2))
    until grep -aq "$1" "$console"; do
      kill -0 "$guest" 2>/dev/null && [ $SECONDS -lt $end ] || return 1
      sleep 0.05
    done
  }
  # qemu is found as the child of the guest's timeout, the child of the guest's shell, which is
  # not waited for yet: a process that ended is never confused with another that got its number.
  pull_power() {
    local t q
    for t in $(pgrep -P "$guest" -x timeout); do
      for q in $(pgrep -P "$t"); do kill -KILL "$q" 2>/dev/null || true; done
    done
    wait "$guest" || true
  }
  # Reads the console: checks each file's state against what the previous cut allowed, follows
  # the steps, and leaves in `allowed` what the next boot may find.
  read_console() { # what
    local tag word file value inflight=0 f
    pending=()
    while read -r tag word file value; do
      case "$tag $word" in
        "zarn-vm: state")
          checked=$((checked + 1))
          if [ -n "${allowed[$file]:-}" ] && [[ " ${allowed[$file]} " != *" $value "* ]]; then
            echo "vm powercut: FAIL after $1: $file is $value, neither of ${allowed[$file]}"
            failed=1
          fi
          cur[$file]=$value
          ;;
        "zarn-vm: new") pending[$file]=$value ;;
        "zarn-vm: begin") inflight=1 ;;
        "zarn-vm: done")
          for f in "${!pending[@]}"; do cur[$f]=${pending[$f]}; done
          pending=() inflight=0
          ;;
        "zarn-vm: fsck") [ "$value" = 0 ] || repaired=$((repaired + 1)) ;;
        "zarn-vm: boot") [ "$value" != completed ] || completed=$((completed + 1)) ;;
        "zarn-vm: FAIL:")
          echo "vm powercut: FAIL after $1: $file $value"
          failed=1
          ;;
      esac
    done < <(tr -d '\r' <"$console" | grep -a '^zarn-vm: ')
    allowed=()
    for f in "${!cur[@]}"; do allowed[$f]=${cur[$f]}; done
    if [ $inflight -eq 1 ]; then
      for f in "${!pending[@]}"; do allowed[$f]="${allowed[$f]} ${pending[$f]}"; done
    fi
    last_inflight=$inflight
  }
  keep_console() { # name
    local faults
    faults=$(vm_kernel_faults "$console") ||
      { echo "vm powercut: FAIL: kernel fault in $1: $(head -n 1 <<<"$faults")"; failed=1; }
    [ $failed -eq 0 ] && [ -z "${VM_CUT_KEEP:-}" ] || cp "$console" "$dir/console-$1.txt"
  }

  start_guest setup 0
  wait "$guest" || true
  read_console "the first boot"
  grep -aq '^zarn-vm: setup done' "$console" || { echo "vm powercut: FAIL: the first boot did not finish"; failed=1; }
  keep_console setup
  completed=0
  for c in $(seq 1 "$cuts"); do
    [ $failed -eq 0 ] || break
    op=${OPS[$(((c - 1 + first) % ${#OPS[@]}))]}
    start_guest "$op" "${gen[$op]}"
    if wait_line "^zarn-vm: begin $op " "${VM_CUT_TIMEOUT:-400}"; then
      delay=$(((RANDOM * 32768 + RANDOM) % ${WINDOW[$op]}))
      sleep "$((delay / 1000)).$(printf '%03d' $((delay % 1000)))"
    else
      echo "vm powercut: FAIL: cut $c ($op): the guest did not come to the operation"
      failed=1
    fi
    pull_power
    read_console "the cut before"
    if [ "$last_inflight" = 1 ]; then during=$((during + 1)); else between=$((between + 1)); fi
    cut_count[$op]=$((${cut_count[$op]:-0} + 1))
    # The next cut of this operation goes on from the generation after the last one begun.
    last=$(tr -d '\r' <"$console" | grep -a "^zarn-vm: begin $op " | tail -n 1 | cut -d' ' -f4)
    gen[$op]=$((${last:-${gen[$op]}} + 1))
    keep_console "cut-$c-$op"
  done
  # The boot after the last cut.
  start_guest boot 1000
  wait_line '^zarn-vm: begin boot ' "${VM_CUT_TIMEOUT:-400}" || { echo "vm powercut: FAIL: no boot after the last cut"; failed=1; }
  pull_power
  read_console "the last cut"
  keep_console last
  [ $completed -eq $((cuts + 1)) ] || failed=1
  echo "failed=$failed boot=${cut_count[boot]:-0} model=${cut_count[model]:-0} update=${cut_count[update]:-0}" \
    "config=${cut_count[config]:-0} during=$during between=$between completed=$((completed - 1))" \
    "checked=$checked repaired=$repaired" >"$dir/counts"
  [ $failed -eq 0 ] && [ -z "${VM_CUT_KEEP:-}" ] && rm -f "$dir"/*.img
}

# Streams in parallel: a guest sleeps through much of zarn_start (the camera retries, the wait
# before it exits), so a core runs more than one guest's work.
streams=${VM_CUT_STREAMS:-2}
start=$SECONDS
for i in $(seq 1 "$streams"); do
  mkdir -p "$work/stream-$i"
  n=$(((cuts + streams - i) / streams))
  stream "$work/stream-$i" "$n" "$i" $((seed + i)) >"$work/stream-$i/out.txt" 2>&1 &
done
wait
declare -A total=()
for i in $(seq 1 "$streams"); do
  cat "$work/stream-$i/out.txt"
  [ -f "$work/stream-$i/counts" ] || echo "vm powercut: FAIL: stream $i ended before its summary"
  for kv in $(cat "$work/stream-$i/counts" 2>/dev/null || echo failed=1); do
    total[${kv%=*}]=$((${total[${kv%=*}]:-0} + ${kv#*=}))
  done
done
summary="$((total[boot] + total[model] + total[update] + total[config])) cuts (boot ${total[boot]:-0}, model and"
summary="$summary settings save ${total[model]:-0}, USB update ${total[update]:-0}, /boot/config.txt edit"
summary="$summary ${total[config]:-0}; ${total[during]:-0} during a step, ${total[between]:-0} between steps),"
summary="$summary ${total[completed]:-0} boots after a cut completed, ${total[checked]:-0} file states checked,"
summary="$summary fsck repaired /boot ${total[repaired]:-0} times, $streams streams, seed $seed, $((SECONDS - start)) s"
if [ "${total[failed]:-1}" -eq 0 ]; then
  rm -rf "$work/image"
  echo "vm powercut: passed: $summary"
else
  echo "vm powercut: FAILED: $summary; consoles in $work"
  exit 1
fi
