# shellcheck shell=bash
# Sourced after tools/vm/guest.sh: the initramfs that brings a systemd guest's disk up, and the
# kernel modules a Debian root needs for it. The Debian kernels have the virtio, ext4 and FAT
# drivers as modules, so a small busybox initramfs loads them, mounts /dev/vda and hands over to
# the init named by zinit= on the kernel's command line (default /sbin/init).
#   vm_initramfs ARCH OUT            writes the initramfs (gzip'd cpio) for ARCH to OUT
#   vm_copy_modules SRC DEST MOD...  copies the modules and what they need from the kernel folder
#                                    SRC (lib/modules/<version>) to DEST (depmod is the root's own
#                                    to run: the build machine has none)
#   vm_disks ARCH FILE...            the qemu options of disks vda, vdb, ... from raw image files
#                                    (virtio on PCI on both machines: on virtio-mmio the armhf
#                                    kernel numbers the disks in reverse), cache=unsafe, so that
#                                    what the guest has not written out is lost when qemu is killed
#   VM_ROOT_MODULES                  the modules of the guest's disk and file systems

# (autofs4 is systemd's, which loads it at every boot.)
VM_ROOT_MODULES="virtio_pci virtio_mmio virtio_blk crc32c_generic ext4 vfat nls_cp437 nls_ascii nls_iso8859_1 autofs4"

vm_disks() { # arch file...
  local i=0 f
  # The 32-bit kernel reaches the PCI host of -M virt only below 4 GB.
  [ "$1" = armhf ] && printf '%s\n' -machine highmem=off
  shift
  for f in "$@"; do
    printf '%s\n' -drive "file=$f,format=raw,if=none,id=disk$i,cache=unsafe" -device "virtio-blk-pci,drive=disk$i"
    i=$((i + 1))
  done
}

vm_copy_modules() { # src dest module...
  local src=$1 dest=$2 f
  shift 2
  mkdir -p "$dest"
  while IFS= read -r f; do
    mkdir -p "$dest/$(dirname "${f#"$src"/}")"
    cp "$f" "$dest/${f#"$src"/}"
  done < <(vm_present_modules "$src" "$@")
  cp "$src"/modules.builtin "$src"/modules.builtin.modinfo "$src"/modules.order "$dest/" 2>/dev/null || true
}

# The modules of the list that this kernel has as modules (some are built in on one kernel and
# modules on another), with what they need, in load order.
vm_present_modules() { # src module...
  local src=$1 m want=()
  shift
  for m in "$@"; do
    [ -n "$(find "$src/kernel" -name "$m.ko" -print -quit)" ] && want+=("$m")
  done
  vm_modules "$src" "${want[@]}"
}

vm_initramfs() { # arch out
  # The build machine has no cpio of its own; the amd64 busybox has one.
  local arch=$1 out=$2 dir f modules userland
  case $arch in
    amd64) modules=$VM_MODULES_AMD64 userland=$VM_USERLAND_AMD64 ;;
    armhf) modules=$VM_MODULES_ARMHF userland=$VM_USERLAND_ARMHF ;;
  esac
  dir=$(mktemp -d)
  mkdir -p "$dir/bin" "$dir/lib/modules" "$dir/proc" "$dir/sys" "$dir/dev" "$dir/newroot"
  cp "$userland/bin/busybox" "$dir/bin/busybox"
  for f in sh mount umount switch_root insmod sleep cat grep sed mkdir echo; do ln -s busybox "$dir/bin/$f"; done
  : >"$dir/lib/modules/order"
  while IFS= read -r f; do
    cp "$f" "$dir/lib/modules/"
    basename "$f" >>"$dir/lib/modules/order"
  done < <(vm_present_modules "$modules" $VM_ROOT_MODULES)
  cat >"$dir/init" <<'EOF'
#!/bin/sh
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for m in $(cat /lib/modules/order); do insmod /lib/modules/$m || echo "initramfs: $m did not load"; done
init=/sbin/init
for a in $(cat /proc/cmdline); do case $a in zinit=*) init=${a#zinit=} ;; esac; done
n=0
while [ ! -b /dev/vda ] && [ $n -lt 100 ]; do sleep 0.1; n=$((n + 1)); done
mount -t ext4 -o rw /dev/vda /newroot || { echo "initramfs: no root file system"; echo o >/proc/sysrq-trigger; }
mount --move /dev /newroot/dev
umount /proc /sys
exec switch_root /newroot "$init"
EOF
  chmod 0755 "$dir/init"
  (cd "$dir" && find . | "$VM_USERLAND_AMD64/bin/busybox" cpio -o -H newc 2>/dev/null) | gzip -1 >"$out"
  rm -rf "$dir"
}
