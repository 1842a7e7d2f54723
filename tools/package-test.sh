#!/bin/bash
# Install test of the build machine's zarn package in a throw-away Debian root: a fresh install
# that gives the install directory to root, zarn_start and the privileged steps of the link run the
# way the installed unit runs them, other accounts unable to plant anything there, an update from a
# USB stick that a package upgrade leaves in place, removal and purge, an upgrade from a release that
# ran the system as pi (folders of pi, open to all, links planted), and an install without the user
# pi into an install directory that is a link. The root is a minimal debootstrap of the host's
# release, cached as a tar file in build-sysroot/ and unpacked anew for every case; it is entered
# with chroot inside private mount and PID namespaces, so the host's /home, dpkg database and
# systemd are never touched. Needs root.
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
UNIT=/usr/lib/systemd/system/zarn.service
MANIFEST=/var/lib/zarn/installed.md5sums
fail() { echo "package test FAILED: $*" >&2; exit 1; }
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C "$@"; }
new_root() {
  rm -rf "$root"
  mkdir -p "$root"
  tar -C "$root" -xf "$base"
  cp "$deb" "$root/tmp/zarn.deb"
  cp "$work/zarn-next.deb" "$root/tmp/zarn-next.deb"
}
install_pkg() { # package in the root, what the step is called
  in_root dpkg -i "$1" >"$work/out" 2>&1 || { cat "$work/out"; fail "$2"; }
}
owner() { in_root stat -c %U:%G "$1"; }
enabled() { [ -L "$root/etc/systemd/system/multi-user.target.wants/zarn.service" ]; }
same() { cmp -s "$root$1" "$root$2"; }
# Everything in the install directory is root's and writable by no other account; links are root's.
root_only() { # what the step is called
  local wrong
  wrong=$(in_root find "$Z/" -xdev \( ! -user root -o ! -group root -o \( ! -type l -perm /022 \) \) -printf '%u:%g %m %p\n')
  [ -z "$wrong" ] || fail "$1 left entries of other accounts or open to them: $wrong"
}
# No other account (nobody, and pi where it exists) can change or add anything in the install
# directory: no writable entry, and a link, a program and a file planted in any folder are refused.
nothing_to_plant() { # what the step is called
  local who folders
  folders=$(in_root find "$Z/" -xdev -type d)
  for who in nobody $(in_root id -un pi 2>/dev/null || true); do
    [ -z "$(in_root runuser -u "$who" -- find "$Z/" -xdev ! -type l -writable)" ] ||
      fail "$1: $who can write $(in_root runuser -u "$who" -- find "$Z/" -xdev ! -type l -writable | head -n 3)"
    for d in $folders; do
      ! in_root runuser -u "$who" -- sh -c "ln -s /etc/shadow $d/planted || cp /bin/true $d/zarn_vehicle ||
        echo x >$d/planted.cfg" 2>/dev/null || fail "$1: $who planted something in $d"
    done
  done
}

# The same package with a higher version and a changed program, for the upgrades.
dpkg-deb -R "$deb" "$work/next"
sed -i 's/^Version: .*/&+next1/' "$work/next/DEBIAN/control"
printf '\n' >>"$work/next/usr/lib/zarn/zarn_link_stats"
(cd "$work/next" && find usr -type f -exec md5sum {} + >DEBIAN/md5sums)
dpkg-deb --root-owner-group -b "$work/next" "$work/zarn-next.deb" >/dev/null

echo "package test: fresh install on a board with the user pi: the install directory is root's"
new_root
in_root useradd -m -s /bin/bash pi
install_pkg /tmp/zarn.deb "dpkg -i"
for d in "" /config /config/models /logs /media /tmp; do
  [ "$(owner "$Z$d")" = root:root ] || fail "$Z$d is $(owner "$Z$d"), not root:root"
done
[ "$(owner /home/pi)" = pi:pi ] || fail "/home/pi is $(owner /home/pi)"
mapfile -t release < <(cd "$root/usr/lib/zarn" && ls)
[ ${#release[@]} -ge 4 ] || fail "release holds ${release[*]}"
for f in "${release[@]}"; do
  same "/usr/lib/zarn/$f" "$Z/$f" || fail "$Z/$f differs from /usr/lib/zarn/$f"
done
[ -x "$root$Z/zarn_start" ] || fail "$Z/zarn_start is not executable"
[ -f "$root$Z/config/firstboot.txt" ] || fail "a fresh install leaves no config/firstboot.txt for the first boot's model"
[ "$(wc -l <"$root$MANIFEST")" -eq ${#release[@]} ] || fail "$MANIFEST: $(cat "$root$MANIFEST")"
root_only "the install"
enabled || fail "zarn.service is not enabled"
[ -z "$(in_root dpkg --verify zarn)" ] || fail "dpkg --verify after install: $(in_root dpkg --verify zarn)"
systemd-analyze verify --recursive-errors=no --man=no --root="$root" zarn.service >"$work/out" 2>&1 ||
  { cat "$work/out"; fail "systemd-analyze verify zarn.service"; }

echo "package test: as the unit runs the system, its privileged steps work and zarn_start gets past the file access"
unit_user=$(sed -n 's/^User=//p' "$root$UNIT")
unit_dir=$(sed -n 's/^WorkingDirectory=//p' "$root$UNIT")
unit_start=$(sed -n 's/^ExecStart=//p' "$root$UNIT")
[ "$unit_dir" = "$Z" ] && [ "$unit_start" = "$Z/zarn_start" ] || fail "the unit runs $unit_start in $unit_dir"
as_unit() { in_root unshare --net sh -c "cd $unit_dir && exec runuser -u ${unit_user:-root} -- \"\$@\"" sh "$@"; }
# Capture and injection open AF_PACKET sockets; iw and ifconfig change interfaces; the launch lines
# set negative nice values and the real-time I/O class; updates and settings write /boot.
echo "gpu_mem=64" >"$root/boot/config.txt"
probes=(
  "AF_PACKET socket|perl -e 'socket(my \$s, 17, 3, 768) or die \"\$!\\n\"; print \"ok\\n\"'|ok"
  "interface change|perl -e 'socket(my \$s, 2, 2, 0) or die; my \$r = pack(\"a16 s x30\", \"lo\", 1); ioctl(\$s, 0x8914, \$r) or die \"\$!\\n\"; print \"ok\\n\"'|ok"
  "nice -n -6|nice -n -6 nice|-6"
  "renice -n -7|renice -n -7 -p \$\$ >/dev/null && nice|-7"
  "ionice -c 1|ionice -c 1 -n 4 ionice|realtime: prio 4"
  "/boot/config.txt edit|sed -i 's/^gpu_mem=.*/gpu_mem=128/' /boot/config.txt && cat /boot/config.txt|gpu_mem=128"
)
for probe in "${probes[@]}"; do
  IFS='|' read -r what command expected <<<"$probe"
  got=$(as_unit sh -c "$command" 2>&1) || true
  [ "$got" = "$expected" ] || fail "$what as the unit's account (${unit_user:-root}): $got"
done
mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"
[ -e "$root/dev/ptmx" ] || touch "$root/dev/ptmx"
mount --bind "$root/dev/pts/ptmx" "$root/dev/ptmx"
# The first terminal of the new pty instance is /dev/pts/0, one of the two the program accepts.
# Two boots: the second one rotates the first one's logs.
for boot in 1 2; do
  as_unit timeout 20 script -qec "$unit_start" /dev/null >"$work/console" 2>&1 || true
  grep -q 'Access to files: Ok' "$work/console" || { head -n 20 "$work/console"; fail "zarn_start did not reach its files"; }
  [ "$(grep -c 'Trying to access files' "$work/console")" -eq 1 ] || fail "zarn_start retried the file access"
  [ "$(cat "$root$Z/config/boot_count.cfg")" = $boot ] || fail "boot count $boot not written"
done
[ -f "$root$Z/logs/log_system_1.txt" ] || fail "the second boot rotated no log"
[ -s "$root$Z/config/current_vehicle.mdl" ] && [ ! -e "$root$Z/config/firstboot.txt" ] ||
  fail "the first boot of a fresh install made no model"
[ -s "$root/boot/zarn_board.txt" ] || fail "zarn_start wrote no board file on /boot"
umount "$root/dev/ptmx" "$root/dev/pts"
root_only "zarn_start"
nothing_to_plant "after two boots"

echo "package test: a USB update stays over a package upgrade, which says so; untouched programs are upgraded"
echo "changed by the user" >"$root$Z/config/ui_preferences.cfg"
echo "log of an earlier boot" >"$root$Z/logs/log_system_7.txt"
echo "media" >"$root$Z/media/clip.h264"
printf '#!/bin/sh\necho from a USB stick\n' >"$root$Z/zarn_start"
[ -z "$(in_root dpkg --verify zarn)" ] || fail "dpkg --verify after a USB update: $(in_root dpkg --verify zarn)"
install_pkg /tmp/zarn-next.deb "upgrade"
grep -q "left $Z/zarn_start as it is" "$work/out" || fail "the upgrade did not say it kept zarn_start: $(cat "$work/out")"
[ "$(grep -c "left $Z" "$work/out")" -eq 1 ] || fail "the upgrade kept more than zarn_start: $(cat "$work/out")"
grep -q 'from a USB stick' "$root$Z/zarn_start" || fail "the upgrade put its zarn_start over the USB stick's"
same /usr/lib/zarn/zarn_link_stats "$Z/zarn_link_stats" || fail "the upgrade did not install its zarn_link_stats"
user_files() {
  [ "$(cat "$root$Z/config/ui_preferences.cfg")" = "changed by the user" ] || fail "$1 changed config/"
  [ "$(cat "$root$Z/logs/log_system_7.txt")" = "log of an earlier boot" ] || fail "$1 changed logs/"
  [ -f "$root$Z/logs/log_system.txt" ] || fail "$1 lost the current log"
  [ -f "$root$Z/media/clip.h264" ] || fail "$1 lost media/"
}
user_files upgrade
enabled || fail "zarn.service is not enabled after the upgrade"
in_root dpkg-reconfigure zarn >"$work/out" 2>&1 || { cat "$work/out"; fail "dpkg-reconfigure zarn"; }
grep -q 'from a USB stick' "$root$Z/zarn_start" || fail "dpkg-reconfigure put its zarn_start over the USB stick's"
rm "$root$Z/zarn_start"
in_root dpkg-reconfigure zarn >"$work/out" 2>&1 || { cat "$work/out"; fail "dpkg-reconfigure zarn"; }
same /usr/lib/zarn/zarn_start "$Z/zarn_start" || fail "dpkg-reconfigure did not install zarn_start after its removal"

echo "package test: removal disables the start and leaves the install directory, so does purge"
in_root dpkg -r zarn >"$work/out" 2>&1 || { cat "$work/out"; fail "dpkg -r"; }
[ ! -e "$root/usr/lib/zarn" ] || fail "/usr/lib/zarn left after removal"
[ ! -e "$root$UNIT" ] || fail "unit left after removal"
! enabled || fail "zarn.service still enabled after removal"
user_files removal
in_root dpkg -P zarn >"$work/out" 2>&1 || { cat "$work/out"; fail "dpkg -P"; }
user_files purge
[ ! -e "$root/var/lib/zarn" ] || fail "/var/lib/zarn left after purge"

echo "package test: an upgrade from a release that ran the system as pi hands everything back to root"
new_root
in_root useradd -m -s /bin/bash pi
install_pkg /tmp/zarn.deb "dpkg -i"
# What such a release left: no manifest, everything pi's and open to all, entries of pi in every
# folder, links of pi in place of a folder, of a program and of files.
rm -r "$root/var/lib/zarn"
in_root sh -ec "cd $Z && mkdir -p tmp/tmpFiles config/models/history-3 && printf '#!/bin/sh\n' >tmp/tmpFiles/zarn_update &&
  touch logs/log_system_3.txt media/clip.h264 config/models/history-3/m.mdl &&
  chown -R pi:pi . && chmod -R 0777 . && install -m 0664 /dev/null logs/log_group.txt"
in_root runuser -u pi -- sh -ec "cd $Z && ln -s /etc/shadow logs/log_errors.txt && ln -s /etc media/old &&
  ln -s /etc/passwd config/models/history-3/link.mdl && rm -r tmp && ln -s /etc tmp &&
  rm zarn_update_controller && ln -s /etc/shadow zarn_update_controller"
cp -a "$root/etc/shadow" "$work/shadow"
etc_modes=$(in_root stat -c '%U:%G %a' /etc /etc/shadow /etc/passwd)
install_pkg /tmp/zarn-next.deb "upgrade from a release of pi"
root_only "the upgrade from a release of pi"
[ -z "$(in_root find "$Z/" -type l)" ] || fail "links of pi left: $(in_root find "$Z/" -type l)"
cmp -s "$root/etc/shadow" "$work/shadow" || fail "/etc/shadow written through a link"
[ "$(in_root stat -c '%U:%G %a' /etc /etc/shadow /etc/passwd)" = "$etc_modes" ] || fail "a link led the upgrade to /etc"
[ -d "$root$Z/tmp" ] && [ ! -L "$root$Z/tmp" ] || fail "$Z/tmp is not a folder"
for f in "${release[@]}"; do
  same "/usr/lib/zarn/$f" "$Z/$f" || fail "$Z/$f not upgraded (dpkg's checksums of the earlier release)"
done
[ -f "$root$Z/media/clip.h264" ] && [ -f "$root$Z/config/models/history-3/m.mdl" ] || fail "the upgrade lost user files"
nothing_to_plant "after the upgrade from a release of pi"

echo "package test: install without the user pi, then the install directory as root's link elsewhere"
new_root
install_pkg /tmp/zarn.deb "dpkg -i without the user"
[ "$(in_root stat -c '%U:%G %a' /home/pi)" = "root:root 755" ] || fail "/home/pi is $(in_root stat -c '%U:%G %a' /home/pi)"
[ "$(owner "$Z/logs")" = root:root ] || fail "no logs/ of root without the user pi"
enabled || fail "zarn.service not enabled without the user pi"
nothing_to_plant "without the user pi"
in_root sh -ec "mkdir -p /srv && mv $Z /srv/zarn && ln -s /srv/zarn $Z && rm /srv/zarn/zarn_start"
in_root dpkg-reconfigure zarn >"$work/out" 2>&1 || { cat "$work/out"; fail "dpkg-reconfigure zarn"; }
[ -L "$root$Z" ] || fail "$Z is no longer a link"
same /usr/lib/zarn/zarn_start /srv/zarn/zarn_start || fail "zarn_start not in the linked directory"
nothing_to_plant "in the linked install directory"
echo "package test: passed"
