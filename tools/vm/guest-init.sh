#!/bin/sh
# Inside a systemd guest of tools/vm/system-guest.sh: process 1 until systemd takes over. Counts
# the boots in /opt/zarn-vm/boots; on the first one it formats the FAT boot partition (a second
# disk, /boot as on a Raspberry Pi) and installs the package the way a board owner does, with
# dpkg -i; then it hands over to systemd. A test of its own can be named with zinit-then= on the
# kernel's command line instead of systemd (the power-cut guest does).
export PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C
mount -t proc proc /proc
mount -t sysfs sys /sys
say() { echo "zarn-vm: $*" >/dev/console; }
boots=$(($(cat /opt/zarn-vm/boots 2>/dev/null || echo 0) + 1))
echo "$boots" >/opt/zarn-vm/boots
if [ -f /opt/zarn-vm/zarn.deb ]; then
  mkfs.vfat --mbr=n -n BOOT /dev/vdb >/dev/null
  mount /boot
  printf '# Raspberry Pi firmware settings\ngpu_mem=128\narm_freq=1000\n' >/boot/config.txt
  umount /boot
  mkdir -p /tmp
  if dpkg -i /opt/zarn-vm/zarn.deb >/opt/zarn-vm/dpkg.log 2>&1; then
    say "package installed with dpkg -i"
  else
    say "FAIL: dpkg -i"
    sed 's/^/zarn-vm: dpkg: /' /opt/zarn-vm/dpkg.log >/dev/console
  fi
  rm -f /opt/zarn-vm/zarn.deb
fi
sync
next=/sbin/init
for a in $(cat /proc/cmdline); do
  case $a in zinit-then=*) next=${a#zinit-then=} ;; esac
done
umount /sys /proc
exec "$next"
