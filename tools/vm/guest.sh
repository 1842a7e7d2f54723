#!/bin/bash
# Starts a virtual-machine guest with the qemu of tools/vm/assets.sh, under qemu's software
# emulation (-accel tcg: the kvm of these machines runs only specially built guests), bounded by
# a host-side timeout, with the serial console written to a file. Sourced, it gives:
#   vm_run NAME ARCH TIMEOUT CONSOLE QEMU-ARGS...
#       ARCH amd64 (qemu-system-x86_64 -M pc) or armhf (qemu-system-arm -M virt); the caller
#       gives the kernel, initrd, -append (console=$(vm_console ARCH)) and devices. Prints one
#       line with the outcome; returns 0 when the guest powered off by itself (reboot -f with
#       -no-reboot), 124 when the timeout ended it, else qemu's status. VM_MEM (MB, default 512)
#       and VM_SMP (default 1) size the guest.
#   vm_console ARCH            the kernel's console device name for ARCH
#   vm_kernel_faults CONSOLE   prints the kernel's WARNING, oops, BUG and panic lines of a
#                              console file; returns 1 when there is one
# Run directly, `bash tools/vm/guest.sh NAME ARCH TIMEOUT CONSOLE QEMU-ARGS...` does vm_run and
# then vm_kernel_faults.
# shellcheck disable=SC1090
. "$(bash "$(dirname "${BASH_SOURCE[0]}")/assets.sh")"

# Options every guest kernel gets. Under software emulation on a loaded host a guest's one CPU
# can be starved for seconds; the kernel then reports an RCU stall with a stack dump, which is
# the host's load and no fault of the guest, so those reports are turned off (warnings and oopses
# still fail the checks).
VM_KERNEL_OPTIONS="rcupdate.rcu_cpu_stall_suppress=1"

vm_console() { case $1 in amd64) echo ttyS0 ;; armhf) echo ttyAMA0 ;; esac; }

vm_run() { # name arch timeout console qemu-args...
  local name=$1 arch=$2 limit=$3 console=$4 qemu machine start rc
  shift 4
  case $arch in
    amd64) qemu=$VM_QEMU_X86 machine=(-M pc -cpu max) ;;
    armhf) qemu=$VM_QEMU_ARM machine=(-M virt -cpu cortex-a15) ;;
    *) echo "guest $name: unknown architecture $arch" >&2; return 2 ;;
  esac
  : >"$console"
  start=$SECONDS
  rc=0
  # shellcheck disable=SC2086
  LD_LIBRARY_PATH=$VM_QEMU_LIBS timeout --kill-after=10 "$limit" "$qemu" $VM_QEMU_FIRMWARE "${machine[@]}" \
    -accel tcg -m "${VM_MEM:-512}" -smp "${VM_SMP:-1}" -nodefaults -no-reboot -display none -monitor none \
    -serial "file:$console" "$@" </dev/null || rc=$?
  case $rc in
    0) echo "guest $name: powered off after $((SECONDS - start)) s" ;;
    124 | 137) echo "guest $name: stopped by the host after the timeout of $limit s"; rc=124 ;;
    *) echo "guest $name: qemu failed with status $rc after $((SECONDS - start)) s" ;;
  esac
  return $rc
}

# The module files of the named modules and of the modules they need, in load order (needed
# ones first), from a kernel's lib/modules/<version> folder. The unpacked package has no
# modules.dep, so the needs are read from each module's own "depends=" entry.
vm_modules() { # modules-folder module...
  local dir=$1 f n
  shift
  local -A path=() done=()
  while IFS= read -r f; do
    n=${f##*/}
    n=${n%.ko}
    path[${n//-/_}]=$f
  done < <(find "$dir/kernel" -name '*.ko')
  _vm_module() {
    local m=${1//-/_} d
    [ -z "${done[$m]:-}" ] || return 0
    done[$m]=1
    [ -n "${path[$m]:-}" ] || { echo "vm_modules: no module $m in $dir" >&2; return 1; }
    for d in $(tr '\0' '\n' <"${path[$m]}" | sed -n 's/^depends=//p' | tr ',' ' '); do
      _vm_module "$d" || return 1
    done
    echo "${path[$m]}"
  }
  for n in "$@"; do _vm_module "$n" || return 1; done
}

# Any kernel warning or oops is a fault of the run, whatever the guest's own checks said.
vm_kernel_faults() { # console
  ! grep -aE '(WARNING:|Oops|BUG:|Kernel panic|general protection fault|Call Trace:)' "$1"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  vm_run "$@"
  vm_kernel_faults "$4"
fi
