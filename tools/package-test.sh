#!/bin/bash
# Install test of the build machine's zarn package in a throw-away Debian root: a fresh install
# for the user pi, zarn_start run by that user, an update from a USB stick, a package upgrade,
# removal and purge, links planted in the install directory, and an install on a system without
# the user. The root is a minimal debootstrap of the host's release, cached as a tar file in
# build-sysroot/ and unpacked anew for every case; it is entered with chroot inside private mount
# and PID namespaces, so the host's /home, dpkg database and systemd are never touched. Needs root.
#   bash tools/package-test.sh build/zarn_<version>_<arch>.deb
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -eq 1 ] && [ -f "$1" ] || { echo "usage: $0 PACKAGE.deb" >&2; exit 2; }
if [ -z "${ZARN_PACKAGE_TEST_NS:-}" ]; then
  ZARN_PACKAGE_TEST_NS=1 exec unshare --mount --propagation private --pid --fork bash "$0" "$(realpath "$1")"
fi
deb=$1
CACHE=${ZARN_SYSROOT_CACHE:-$PWD/build-sysroot}
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
base=$CACHE/$suite-$(dpkg --print-architecture)-root.tar
if [ ! -f "$base" ]; then
  echo "package test: making the $suite root (once, cached in $base)"
  mkdir -p "$CACHE"
  rm -rf "$base.d"
  debootstrap --variant=minbase "$suite" "$base.d" http://deb.debian.org/debian >"$CACHE/debootstrap.log" 2>&1 ||
    { tail -n 20 "$CACHE/debootstrap.log" >&2; exit 1; }
  tar -C "$base.d" -cf "$base.tmp" .
  mv "$base.tmp" "$base"
  rm -rf "$base.d"
fi

work=$(mktemp -d "$CACHE/package-test.XXXXXX")
trap 'umount "$root/dev/ptmx" "$root/dev/pts" 2>/dev/null || true; rm -rf "$work"' EXIT
root=$work/root
Z=/home/pi/zarn
fail() { echo "package test FAILED: $*" >&2; exit 1; }
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C "$@"; }
new_root() {
  rm -rf "$root"
  mkdir -p "$root"
  tar -C "$root" -xf "$base"
  cp "$deb" "$root/tmp/zarn.deb"
}
owner() { in_root stat -c %U:%G "$1"; }
enabled() { [ -L "$root/etc/systemd/system/multi-user.target.wants/zarn.service" ]; }

# The same package with a higher version, for the upgrade.
dpkg-deb -R "$deb" "$work/next"
sed -i 's/^Version: .*/&+next1/' "$work/next/DEBIAN/control"
dpkg-deb --root-owner-group -b "$work/next" "$work/zarn-next.deb" >/dev/null

echo "package test: fresh install for the user pi"
new_root
in_root useradd -m -s /bin/bash pi
in_root dpkg -i /tmp/zarn.deb >"$work/out" 2>&1 || { cat "$work/out"; fail "dpkg -i"; }
for d in "" /config /config/models /logs /media /tmp; do
  [ "$(owner "$Z$d")" = pi:pi ] || fail "$Z$d is $(owner "$Z$d"), not pi:pi"
done
[ "$(owner /home/pi)" = pi:pi ] || fail "/home/pi is $(owner /home/pi)"
mapfile -t release < <(cd "$root/usr/lib/zarn" && ls)
[ ${#release[@]} -ge 4 ] || fail "release holds ${release[*]}"
for f in "${release[@]}"; do
  cmp -s "$root/usr/lib/zarn/$f" "$root$Z/$f" || fail "$Z/$f differs from /usr/lib/zarn/$f"
  [ "$(owner "$Z/$f")" = pi:pi ] || fail "$Z/$f is $(owner "$Z/$f")"
done
[ -x "$root$Z/zarn_start" ] || fail "$Z/zarn_start is not executable"
enabled || fail "zarn.service is not enabled"
[ -z "$(in_root dpkg --verify zarn)" ] || fail "dpkg --verify after install: $(in_root dpkg --verify zarn)"
systemd-analyze verify --recursive-errors=no --man=no --root="$root" zarn.service >"$work/out" 2>&1 ||
  { cat "$work/out"; fail "systemd-analyze verify zarn.service"; }

echo "package test: zarn_start as pi on the console gets past the file access"
mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"
[ -e "$root/dev/ptmx" ] || touch "$root/dev/ptmx"
mount --bind "$root/dev/pts/ptmx" "$root/dev/ptmx"
# The first terminal of the new pty instance is /dev/pts/0, one of the two the program accepts.
in_root sh -c "cd $Z && timeout 20 runuser -u pi -- script -qec ./zarn_start /dev/null" >"$work/console" 2>&1 || true
grep -q 'Access to files: Ok' "$work/console" || { head -n 20 "$work/console"; fail "zarn_start did not reach its files"; }
[ "$(grep -c 'Trying to access files' "$work/console")" -eq 1 ] || fail "zarn_start retried the file access"
[ "$(cat "$root$Z/config/boot_count.cfg")" = 1 ] || fail "boot count not written"
umount "$root/dev/ptmx" "$root/dev/pts"

echo "package test: a USB update leaves the package intact, an upgrade installs its own release"
echo "changed by the user" >"$root$Z/config/ui_preferences.cfg"
echo "log of an earlier boot" >"$root$Z/logs/log_system_7.txt"
echo "media" >"$root$Z/media/clip.h264"
printf '#!/bin/sh\necho from a USB stick\n' >"$root$Z/zarn_start"
[ -z "$(in_root dpkg --verify zarn)" ] || fail "dpkg --verify after a USB update: $(in_root dpkg --verify zarn)"
cp "$work/zarn-next.deb" "$root/tmp/zarn-next.deb"
in_root dpkg -i /tmp/zarn-next.deb >"$work/out" 2>&1 || { cat "$work/out"; fail "upgrade"; }
cmp -s "$root/usr/lib/zarn/zarn_start" "$root$Z/zarn_start" || fail "the upgrade kept the USB stick's zarn_start"
user_files() {
  [ "$(cat "$root$Z/config/ui_preferences.cfg")" = "changed by the user" ] || fail "$1 changed config/"
  [ "$(cat "$root$Z/logs/log_system_7.txt")" = "log of an earlier boot" ] || fail "$1 changed logs/"
  [ -f "$root$Z/logs/log_system.txt" ] || fail "$1 lost the current log"
  [ -f "$root$Z/media/clip.h264" ] || fail "$1 lost media/"
}
user_files upgrade
enabled || fail "zarn.service is not enabled after the upgrade"

echo "package test: removal disables the start and leaves the user's files, so does purge"
in_root dpkg -r zarn >"$work/out" 2>&1 || { cat "$work/out"; fail "dpkg -r"; }
[ ! -e "$root/usr/lib/zarn" ] || fail "/usr/lib/zarn left after removal"
[ ! -e "$root/usr/lib/systemd/system/zarn.service" ] || fail "unit left after removal"
! enabled || fail "zarn.service still enabled after removal"
user_files removal
in_root dpkg -P zarn >"$work/out" 2>&1 || { cat "$work/out"; fail "dpkg -P"; }
user_files purge

echo "package test: links planted by the user in the install directory lead nowhere"
new_root
in_root useradd -m -s /bin/bash pi
cp -a "$root/etc/shadow" "$work/shadow"
in_root runuser -u pi -- sh -c "mkdir -p $Z && ln -s /etc $Z/tmp && ln -s /etc/shadow $Z/zarn_update_controller"
in_root dpkg -i /tmp/zarn.deb >"$work/out" 2>&1 || { cat "$work/out"; fail "dpkg -i with planted links"; }
[ "$(owner /etc)" = root:root ] || fail "/etc is $(owner /etc) after an install through a link"
cmp -s "$root/etc/shadow" "$work/shadow" || fail "/etc/shadow written through a link"
cmp -s "$root/usr/lib/zarn/zarn_update_controller" "$root$Z/zarn_update_controller" ||
  fail "$Z/zarn_update_controller not copied in place of the link"

echo "package test: install without the user pi, then the user with the install directory elsewhere"
new_root
in_root dpkg -i /tmp/zarn.deb >"$work/out" 2>&1 || { cat "$work/out"; fail "dpkg -i without the user"; }
grep -q 'no user pi' "$work/out" || fail "no word about the missing user: $(cat "$work/out")"
[ ! -e "$root/home/pi" ] || fail "/home/pi made without the user"
! enabled || fail "zarn.service enabled without the user"
in_root useradd -m -s /bin/bash pi
in_root runuser -u pi -- sh -c "mkdir -p /home/pi/sd/zarn && ln -s sd/zarn $Z"
in_root dpkg-reconfigure zarn >"$work/out" 2>&1 || { cat "$work/out"; fail "dpkg-reconfigure zarn"; }
[ "$(owner /home/pi/sd/zarn/logs)" = pi:pi ] || fail "no logs/ of pi in the linked install directory"
cmp -s "$root/usr/lib/zarn/zarn_start" "$root/home/pi/sd/zarn/zarn_start" || fail "zarn_start not in the linked directory"
enabled || fail "zarn.service not enabled by dpkg-reconfigure"
echo "package test: passed"
