# shellcheck shell=bash
# Sourced after tools/vm/guest.sh and tools/vm/initramfs.sh: the disks of a guest on the Debian
# root of tools/vm/system-root.sh.
#   vm_system_image ARCH PACKAGE WORK FILE...
#       unpacks the cached root of ARCH into WORK/root, puts the package there for the first
#       boot's dpkg -i (tools/vm/guest-init.sh, as /opt/zarn-vm/init) and the further files
#       FILE (copied into /opt/zarn-vm/ under their own names), lets the caller add more (the
#       function vm_system_extra WORK/root, when defined), and makes WORK/disk.img (ext4, the
#       root), WORK/boot.img (the FAT boot partition, formatted by the guest at its first boot)
#       and WORK/initrd.img; sets VM_SYSTEM_DISKS to the qemu options of the two disks.
vm_system_image() { # arch package work file...
  local arch=$1 deb=$2 work=$3 tar f
  shift 3
  tar=$(bash tools/vm/system-root.sh "$arch")
  rm -rf "$work"
  mkdir -p "$work/root"
  tar -C "$work/root" --numeric-owner --xattrs -xf "$tar"
  mkdir -p "$work/root/opt/zarn-vm"
  cp "$deb" "$work/root/opt/zarn-vm/zarn.deb"
  install -m 0755 tools/vm/guest-init.sh "$work/root/opt/zarn-vm/init"
  for f in "$@"; do install -m 0755 "$f" "$work/root/opt/zarn-vm/"; done
  if declare -F vm_system_extra >/dev/null; then vm_system_extra "$work/root"; fi
  mkfs.ext4 -q -F -d "$work/root" "$work/disk.img" 2G >/dev/null
  rm -rf "$work/root"
  truncate -s 64M "$work/boot.img"
  vm_initramfs "$arch" "$work/initrd.img"
  # shellcheck disable=SC2034 # for the caller
  mapfile -t VM_SYSTEM_DISKS < <(vm_disks "$arch" "$work/disk.img" "$work/boot.img")
}
