#!/bin/bash
# The systemd guest of the vm stage: a Debian root (tools/vm/system-root.sh) with the package
# installed by dpkg -i at its first boot, booted until zarn.service has run three times. At every
# boot a check unit looks at what the unit did (tools/vm/system-check.sh): zarn_start run as the
# unit's user on tty1, the boot count, the time base of the boot, the first boot's default model,
# no failed unit and no journal error that the board owner's guide does not explain; on the last
# boot also `systemctl stop` and `start` as the guide describes them. Prints one line per check.
#   bash tools/vm/system-guest.sh ARCH PACKAGE.deb [WORK]
# ARCH amd64 (bookworm) or armhf (bullseye, the oldest release). WORK (default build-vm/system-ARCH)
# keeps the consoles, console-N.txt per boot; the disk images are removed when everything passed.
# VM_SYSTEM_TIMEOUT bounds each boot (default 600 s amd64, 900 s armhf: a bound for a guest that
# hangs; a boot takes 20-60 s, several times that on two loaded cores).
set -euo pipefail
cd "$(dirname "$0")/../.."
arch=$1 deb=$(realpath "$2") work=${3:-build-vm/system-$1}
BOOTS=3
# shellcheck disable=SC1091
. tools/vm/guest.sh
. tools/vm/initramfs.sh
. tools/vm/system-image.sh
case $arch in
  amd64) kernel=$VM_KERNEL_AMD64 limit=${VM_SYSTEM_TIMEOUT:-600} ;;
  armhf) kernel=$VM_KERNEL_ARMHF limit=${VM_SYSTEM_TIMEOUT:-900} ;;
esac

# The check unit, and emergency and rescue modes that say so and power off instead of waiting.
vm_system_extra() { # root
  local u
  cat >"$1/etc/systemd/system/zarn-vm-check.service" <<EOF
[Unit]
Description=vm stage checks of zarn.service
After=zarn.service

[Service]
Type=exec
ExecStart=/opt/zarn-vm/system-check.sh $BOOTS
StandardOutput=journal+console
EOF
  mkdir -p "$1/etc/systemd/system/multi-user.target.wants"
  ln -s ../zarn-vm-check.service "$1/etc/systemd/system/multi-user.target.wants/zarn-vm-check.service"
  for u in emergency rescue; do
    mkdir -p "$1/etc/systemd/system/$u.service.d"
    cat >"$1/etc/systemd/system/$u.service.d/zarn-vm.conf" <<EOF
[Service]
ExecStart=
ExecStart=-/bin/sh -c 'echo "zarn-vm: FAIL: $u mode"; journalctl -b -p warning -o cat --no-pager | tail -n 30 | sed "s/^/zarn-vm: journal: /"; systemctl --no-block poweroff'
StandardOutput=console
EOF
  done
}
vm_system_image "$arch" "$deb" "$work" tools/vm/system-check.sh
disks=("${VM_SYSTEM_DISKS[@]}")

status=0
start=$SECONDS
for n in $(seq 1 $BOOTS); do
  console=$work/console-$n.txt
  out=$(vm_run "system-$arch-boot-$n" "$arch" "$limit" "$console" -kernel "$kernel" -initrd "$work/initrd.img" \
    -append "console=$(vm_console "$arch") root=/dev/vda zinit=/opt/zarn-vm/init panic=-1 systemd.show_status=0 $VM_KERNEL_OPTIONS" \
    "${disks[@]}") || { echo "vm system $arch: boot $n: $out"; status=1; }
  grep -a '^zarn-vm: ' "$console" | sed "s/^zarn-vm: /vm system $arch: /" | grep -v ': dpkg: ' || true
  grep -aq "^zarn-vm: boot $n checked: passed" "$console" || { echo "vm system $arch: boot $n FAILED"; status=1; }
  faults=$(vm_kernel_faults "$console") || { echo "vm system $arch: boot $n: kernel fault: $(head -n 1 <<<"$faults")"; status=1; }
  [ $status -eq 0 ] || break
done
if [ $status -eq 0 ]; then
  rm -f "$work"/*.img
  echo "vm system $arch: passed ($BOOTS boots, $((SECONDS - start)) s)"
else
  echo "vm system $arch: FAILED; consoles in $work"
fi
exit $status
