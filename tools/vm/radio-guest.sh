#!/bin/bash
# The radio guest: a busybox initramfs guest whose kernel (the pinned Debian kernel of
# tools/vm/pins) has three mac80211_hwsim radios in monitor mode, running the radio checks of
# tools/vm/radio/radio_check.cpp against the library and zarn_link_stats of a build folder.
#   bash tools/vm/radio-guest.sh ARCH BUILD OUT
#     ARCH   amd64 (bookworm kernel, qemu -M pc) or armhf (bullseye armmp kernel, qemu -M virt)
#     BUILD  a build folder of this repository for ARCH with the library and zarn_link_stats
#            built (an armhf one is built against the sysroot of tools/armhf-sysroot.sh)
#     OUT    a folder for the check program, the initramfs and the guest's console (console.txt);
#            removed when everything passed, kept otherwise
# Prints one line per check and returns non-zero when a check failed, a check line is missing,
# the guest did not power off in time, or the kernel printed a WARNING or an oops.
# VM_RADIO_TIMEOUT (seconds, default 240; a run takes about 15 s) bounds the guest.
set -euo pipefail
cd "$(dirname "$0")/../.."
# shellcheck source=tools/vm/guest.sh
. tools/vm/guest.sh
arch=$1 build=$2 out=$3
rm -rf "$out"
mkdir -p "$out/root"/{bin,lib,modules,etc,proc,sys,dev}
out=$(realpath "$out")
root=$out/root

lib=$(find "$build" -name libzarn_base.a -print -quit)
stats=$(find "$build" -name zarn_link_stats -type f -print -quit)
[ -n "$lib" ] && [ -n "$stats" ] || { echo "radio guest: $build has no library or zarn_link_stats" >&2; exit 1; }
flags=(-std=c++17 -O2 -Wall -Wextra -Werror -Iinclude tools/vm/radio/radio_check.cpp "$lib" -lpcap -lsodium -lrt -ldl
  -pthread -o "$out/zarn_vm_radio_check")
case $arch in
  amd64)
    c++ "${flags[@]}"
    userland=$VM_USERLAND_AMD64 kernel=$VM_KERNEL_AMD64 modules=$VM_MODULES_AMD64 triplet=x86_64-linux-gnu
    ;;
  armhf)
    # The guest's userland is bullseye's, the oldest release the boards run.
    sysroot=$(bash tools/armhf-sysroot.sh --release bullseye)
    clang++ --target=arm-linux-gnueabihf --sysroot="$sysroot" -march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard -mthumb \
      --ld-path=/usr/bin/arm-linux-gnueabihf-ld "${flags[@]}"
    userland=$VM_USERLAND_ARMHF kernel=$VM_KERNEL_ARMHF modules=$VM_MODULES_ARMHF triplet=arm-linux-gnueabihf
    ;;
  *) echo "radio guest: unknown architecture $arch" >&2; exit 2 ;;
esac

# Programs, and the libraries they need from the guest's userland (Debian's packages of that
# release), found through their NEEDED entries; the loader where the programs ask for it.
cp "$userland/bin/busybox" "$userland/usr/bin/tcpdump" "$userland/sbin/iw" "$userland/usr/bin/nice" "$out/zarn_vm_radio_check" "$stats" "$root/bin/"
declare -A copied=()
copy_needs() { # elf
  local n f d
  for n in $(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    [ -z "${copied[$n]:-}" ] || continue
    f=
    for d in lib/$triplet usr/lib/$triplet lib usr/lib; do
      if [ -e "$userland/$d/$n" ]; then f=$userland/$d/$n; break; fi
    done
    [ -n "$f" ] || { echo "radio guest: $n (needed by $1) is not in $userland" >&2; return 1; }
    copied[$n]=1
    cp -L "$f" "$root/lib/$n"
    copy_needs "$f"
  done
}
for p in "$root"/bin/*; do
  [ "$(basename "$p")" = busybox ] || copy_needs "$p"
done
interp=$(readelf -l "$root/bin/zarn_vm_radio_check" | sed -n 's/.*interpreter: \(.*\)\]/\1/p')
mkdir -p "$root$(dirname "$interp")"
cp -L "$userland$interp" "$root$interp"
# tcpdump looks its user up; glibc before 2.34 reads the files through a module it loads itself.
printf 'root:x:0:0:root:/root:/bin/sh\n' >"$root/etc/passwd"
printf 'root:x:0:\n' >"$root/etc/group"
printf 'passwd: files\ngroup: files\n' >"$root/etc/nsswitch.conf"
for d in lib/$triplet usr/lib/$triplet; do
  if [ -e "$userland/$d/libnss_files.so.2" ]; then cp -L "$userland/$d/libnss_files.so.2" "$root/lib/"; fi
done

# The radios' modules in load order; mac80211_hwsim makes three radios.
while IFS= read -r m; do
  cp "$m" "$root/modules/"
  n=$(basename "$m" .ko)
  if [ "$n" = mac80211_hwsim ]; then echo "$n radios=3"; else echo "$n"; fi
done < <(vm_modules "$modules" mac80211_hwsim) >"$root/modules/list"
cp tools/vm/radio/init "$root/init"
(cd "$root" && find . | "$VM_USERLAND_AMD64/bin/busybox" cpio -o -H newc 2>/dev/null) >"$out/initrd.cpio"

console=$out/console.txt
rc=0
vm_run "radio-$arch" "$arch" "${VM_RADIO_TIMEOUT:-240}" "$console" -kernel "$kernel" -initrd "$out/initrd.cpio" \
  -append "console=$(vm_console "$arch") panic=-1 loglevel=5 $VM_KERNEL_OPTIONS" || rc=$?
tr -d '\r' <"$console" | grep -a '^check ' | sed "s/^check /radio $arch: /" || true
fail() {
  echo "radio $arch: FAIL $*; the guest's console is $console"
  exit 1
}
[ $rc -eq 0 ] || fail "the guest did not power off by itself"
if ! vm_kernel_faults "$console" >"$out/kernel-faults.txt"; then
  head -n 20 "$out/kernel-faults.txt"
  fail "the kernel printed the warnings or oopses above"
fi
summary=$(tr -d '\r' <"$console" | grep -a '^radio checks: ' || true)
if ! tr -d '\r' <"$console" | grep -aqx 'radio guest: checks ended with status 0' || [[ $summary != *" 0 failed" ]]; then
  fail "${summary:-the checks did not finish}"
fi
echo "radio $arch: ${summary#radio checks: }"
rm -rf "$out"
