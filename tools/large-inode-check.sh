#!/bin/bash
# Runs zarn_update_controller on an install directory whose every entry has an inode number above
# 2^32, as on XFS, btrfs or NFS: a 32-bit build without large-file support reads such folders as
# empty (readdir fails with EOVERFLOW) and refuses every update archive. The command after "--"
# is the updater (after an emulator if any), run on the simulated board with its install
# directory on a sparse XFS image in a private mount namespace; needs root, a loop device and
# mkfs.xfs (xfsprogs).
#   bash tools/large-inode-check.sh -- qemu-arm-static -L SYSROOT build-armhf/update_controller/zarn_update_controller
set -euo pipefail
cd "$(dirname "$0")/.."
[ "${1:-}" = "--" ] && shift
[ $# -gt 0 ] || { echo "usage: $0 -- UPDATER [ARGS...]" >&2; exit 2; }

if [ "${ZARN_LARGE_INODE_INNER:-}" != 1 ]; then
  command -v mkfs.xfs >/dev/null || { echo "large-inode check: mkfs.xfs is missing (xfsprogs)" >&2; exit 1; }
  work=$(mktemp -d "${TMPDIR:-/tmp}/zarn-large-inode.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  # 24 allocation groups of 2^27 + 1 blocks: each takes 2^28 blocks of inode number space, so the
  # inode numbers of group 2 and later are above 2^32. The image is sparse (about 70 MB written).
  truncate -s $((24 * (134217728 + 1) * 4096)) "$work/xfs.img"
  mkfs.xfs -q -b size=4096 -d agcount=24 -l size=64m "$work/xfs.img"
  mkdir "$work/mnt"
  ZARN_LARGE_INODE_INNER=1 ZARN_LARGE_INODE_WORK=$work unshare -m --propagation private bash "$0" -- "$@"
  exit
fi

# In the private mount namespace: the image mounted (detached again when the namespace ends).
mnt=$ZARN_LARGE_INODE_WORK/mnt
mount -o loop "$ZARN_LARGE_INODE_WORK/xfs.img" "$mnt"
# A new folder goes to the next allocation group in turn (groups 0 and 1 first, after mounting);
# the files in a folder go to its group. Two folders take the low groups; everything made later
# here (fewer folders than the 22 high groups) gets inode numbers above 2^32.
mkdir "$mnt/low0" "$mnt/low1" "$mnt/home"
ino=$(stat -c %i "$mnt/home")
[ "$ino" -gt 4294967295 ] || { echo "large-inode check: the install folder got inode $ino, not above 2^32" >&2; exit 1; }

# The update: a marker, a program, a plug-in and 30 resources, zipped onto the stick folder.
home=$mnt/home
mkdir -p "$home/logs" "$home/res" "$home/tmp/tmpFiles" "$ZARN_LARGE_INODE_WORK/release/res" \
  "$ZARN_LARGE_INODE_WORK/release/plugins/osd"
rel=$ZARN_LARGE_INODE_WORK/release
echo "update large-inode" >"$rel/zarn_update.log"
echo "central large-inode" >"$rel/zarn_central"
echo "plugin large-inode" >"$rel/plugins/osd/zarn_osd_extra.so"
for i in $(seq 1 30); do echo "resource $i" >"$rel/res/icon$i.png"; done
(cd "$rel" && zip -qr "$home/tmp/tmpFiles/zarn_update_large.zip" .)

status=0
# shellcheck disable=SC2016 # the board's shell expands them
# The stick folder is a mount, as the updater requires (a bind of itself, on the same image).
sim/board/simboard -- /bin/sh -ec '/bin/mount --bind "$0" /home/pi/zarn && cd /home/pi/zarn &&
  /bin/mount --bind tmp/tmpFiles tmp/tmpFiles && exec "$@"' \
  "$home" "$@" || status=$?
log=$(cat "$home/logs/log_system.txt" 2>/dev/null || true)
fail() {
  echo "large-inode check: $*" >&2
  grep -e 'SOFT_ERROR' -e 'ERROR' <<<"$log" | head -n 5 >&2 || true
  exit 1
}
[ "$status" -eq 0 ] || fail "the updater exited with $status"
grep -q 'Update controller finished.' <<<"$log" || fail "the updater did not finish"
if grep -q 'archive listing' <<<"$log"; then fail "the extracted update was refused"; fi
[ "$(cat "$home/zarn_central")" = "central large-inode" ] || fail "zarn_central was not installed"
[ "$(cat "$home/zarn_osd_extra.so")" = "plugin large-inode" ] || fail "the plug-in was not installed"
[ "$(find "$home/res" -name 'icon*.png' | wc -l)" -eq 30 ] || fail "not all 30 resources were installed"
# Everything the updater read or wrote here had an inode number above 2^32.
low=$(find "$home" -printf '%i %p\n' | awk '$1 <= 4294967295' | head -n 3)
[ -z "$low" ] || fail "entries with small inode numbers, the check proves nothing: $low"
echo "large-inode check: update installed on inode numbers above 2^32 ($ino and up)"
