#!/bin/bash
# Makes the Debian root of the systemd guests once and caches it as a tar file in
# build-sysroot/vm (ZARN_SYSROOT_CACHE moves build-sysroot/), then prints the tar's path:
#   bash tools/vm/system-root.sh amd64    bookworm, debootstrap on the build machine
#   bash tools/vm/system-root.sh armhf    bullseye (the oldest release), debootstrap --foreign on
#                                         the build machine, its second stage run inside an armhf
#                                         guest (about 8 minutes under emulation, once)
# A root is a minimal Debian with systemd, udev, kmod, sudo and the tools the package recommends
# that exist there (no Raspberry Pi firmware tools); the user pi with password-less sudo, as
# Raspberry Pi OS sets up its first user; the modules of the guest's disk, file system and console
# drivers copied from the pinned kernel of tools/vm/pins.
set -euo pipefail
cd "$(dirname "$0")/../.."
arch=${1:?usage: $0 amd64|armhf}
# shellcheck disable=SC1091
. tools/vm/guest.sh
. tools/vm/initramfs.sh
case $arch in
  amd64) suite=bookworm ;;
  armhf) suite=bullseye ;;
  *) echo "system root: unknown architecture $arch" >&2; exit 2 ;;
esac
tar=$VM_DIR/system-$suite-$arch.tar
# The cache is made again when what goes into the root changes: the recipe's version (raised by
# hand with a change of the steps below), the packages, the pins or the modules.
RECIPE=1
PACKAGES=systemd,systemd-sysv,udev,kmod,sudo,procps,iproute2,iw,usbutils,net-tools,unzip,i2c-tools,libpcap0.8,dosfstools
stamp=$( (echo "$RECIPE $PACKAGES $VM_ROOT_MODULES"; cat tools/vm/pins) | sha256sum | cut -d' ' -f1)
# One maker at a time; a caller that waited finds the root made.
exec 8>"$VM_DIR/.system-root-$arch.lock"
flock 8
if [ -f "$tar" ] && [ "$(cat "$tar.stamp" 2>/dev/null)" = "$stamp" ]; then
  echo "$tar"
  exit 0
fi

work=$VM_DIR/system-$suite-$arch.d
log=$VM_DIR/system-$suite-$arch.log
rm -rf "$work"
mkdir -p "$work"
root=$work/root
echo "system root: debootstrap of $suite $arch (once, cached in $tar)" >&2
foreign=()
[ "$arch" = "$(dpkg --print-architecture)" ] || foreign=(--foreign --arch="$arch")
debootstrap --variant=minbase "${foreign[@]}" --include="$PACKAGES" "$suite" "$root" \
  http://deb.debian.org/debian >"$log" 2>&1 || { tail -n 20 "$log" >&2; exit 1; }

# What a board owner's system has besides the packages: a host name, the root file system in
# fstab, the first user with password-less sudo. Done by files, since the armhf root cannot run
# its programs on the build machine.
echo zarn-vm >"$root/etc/hostname"
printf '127.0.0.1 localhost\n127.0.1.1 zarn-vm\n' >"$root/etc/hosts"
# The boot partition is FAT, as on a Raspberry Pi (the guest formats its second disk once).
printf '/dev/vda / ext4 defaults 0 1\n/dev/vdb /boot vfat defaults 0 2\n' >"$root/etc/fstab"
echo 'pi ALL=(ALL) NOPASSWD: ALL' >"$root/etc/sudoers.d.pi"
if [ ${#foreign[@]} -eq 0 ]; then
  chroot "$root" useradd -m -s /bin/bash pi
  install -m 0440 "$root/etc/sudoers.d.pi" "$root/etc/sudoers.d/010_pi-nopasswd"
  rm "$root/etc/sudoers.d.pi"
fi
case $arch in
  amd64) modules=$VM_MODULES_AMD64 kver=$VM_KVER_AMD64 ;;
  armhf) modules=$VM_MODULES_ARMHF kver=$VM_KVER_ARMHF ;;
esac
vm_copy_modules "$modules" "$root/lib/modules/$kver" $VM_ROOT_MODULES
[ ${#foreign[@]} -gt 0 ] || chroot "$root" depmod "$kver"
echo "system root: debootstrap done" >&2

if [ ${#foreign[@]} -gt 0 ]; then
  # The second stage inside the guest, with the user made there too; the finished root comes
  # back as a tar written onto a second disk (no loop mount on the build machine).
  cat >"$root/vm-second-stage" <<'EOF'
#!/bin/sh
mount -t proc proc /proc
mount -t sysfs sys /sys
echo "second stage: start"
/debootstrap/debootstrap --second-stage || { echo "second stage: FAILED"; cat /debootstrap/debootstrap.log; }
useradd -m -s /bin/bash pi
depmod "$(ls /lib/modules)"
install -m 0440 /etc/sudoers.d.pi /etc/sudoers.d/010_pi-nopasswd
rm -f /etc/sudoers.d.pi
umount /proc /sys
rm -f /vm-second-stage
tar -C / --one-file-system --numeric-owner --xattrs -cf /dev/vdb . && echo "second stage: root saved"
sync
echo o >/proc/sysrq-trigger 2>/dev/null || poweroff -f
EOF
  chmod 0755 "$root/vm-second-stage"
  mkfs.ext4 -q -F -d "$root" "$work/disk.img" 3G >&2
  truncate -s 2G "$work/out.tar"
  vm_initramfs "$arch" "$work/initrd.img"
  mapfile -t disks < <(vm_disks "$arch" "$work/disk.img" "$work/out.tar")
  VM_MEM=1024 vm_run second-stage "$arch" 1500 "$work/console" -kernel "$VM_KERNEL_ARMHF" -initrd "$work/initrd.img" \
    -append "console=$(vm_console armhf) root=/dev/vda zinit=/vm-second-stage panic=-1" \
    "${disks[@]}" >&2 || { tail -n 30 "$work/console" >&2; exit 1; }
  grep -q 'second stage: root saved' "$work/console" || { tail -n 30 "$work/console" >&2; exit 1; }
  # GNU tar stops at the archive's end; the zeros after it are ignored.
  rm -rf "$root"
  mkdir "$root"
  tar -C "$root" --numeric-owner --xattrs -xf "$work/out.tar"
  [ -x "$root/lib/systemd/systemd" ] && [ -d "$root/home/pi" ] || { echo "system root: the second stage left no system" >&2; exit 1; }
fi
tar -C "$root" --numeric-owner --xattrs -cf "$tar.tmp" .
mv "$tar.tmp" "$tar"
echo "$stamp" >"$tar.stamp"
rm -rf "$work"
echo "$tar"
