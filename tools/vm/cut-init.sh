#!/bin/bash
# Inside the power-cut guest of tools/vm/powercut.sh: a light init in place of systemd that boots
# the same root and runs the same programs. It checks the boot partition as systemd-fsck would,
# prints the state of every watched file ("zarn-vm: state FILE SUM"), runs zarn_start on tty1 to
# its end as the unit would, then repeats the operation named by zop= on the kernel's command
# line until the host pulls the power:
#   boot    zarn_start again
#   model   a model, UI preferences and controller settings save (tools/vm/cut/writer.cpp)
#   update  zarn_update_controller with an update on the stick folder tmp/tmpFiles
#   config  a /boot/config.txt edit through the library
#   setup   (the first boot) zarn_start makes the first model, the writer's generation 0 follows
# Every step is announced with the complete new content of what it writes, "zarn-vm: new FILE
# SUM", then "zarn-vm: begin OP N" and, once it returned, "zarn-vm: done OP N"; the host knows
# from these lines which contents a file may have after the cut. Generations are counted from
# zgen= on.
export PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t tmpfs run /run
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts
mount -t tmpfs shm /dev/shm
# What udev would add to /dev (the shell's process substitution needs /dev/fd).
[ -e /dev/fd ] || ln -s /proc/self/fd /dev/fd
say() { echo "zarn-vm: $*" >/dev/console; }
off() {
  sync
  echo o >/proc/sysrq-trigger
  sleep 10
}
op=setup gen=1
for a in $(cat /proc/cmdline); do
  case $a in zop=*) op=${a#zop=} ;; zgen=*) gen=${a#zgen=} ;; esac
done
# What the check finds besides the dirty flag of a partition that was not unmounted.
fsck.vfat -a /dev/vdb >/run/fsck.log 2>&1
status=$?
say "fsck /boot $status"
if [ $status -ne 0 ]; then
  grep -v -E '^(fsck\.fat [0-9.]+|/dev/vdb: [0-9]+ files, .*)' /run/fsck.log |
    grep -v -i -E 'dirty bit|not properly unmounted|remove dirty|automatically removing' |
    sed 's/^/zarn-vm: fsck: /' >/dev/console
fi
mount /boot || say "FAIL: /boot does not mount"
Z=/home/pi/zarn
H=/opt/zarn-vm
cd $Z || off
WATCHED="config/boot_count.cfg config/current_vehicle.mdl config/current_vehicle.bak config/ui_preferences.cfg
  config/controller_settings.cfg zarn_start zarn_ahi_plugin.so.1 zarn_config.txt /boot/config.txt"
sum() { if [ -f "$1" ]; then sha256sum <"$1" | cut -c1-16; else echo missing; fi; }
# The states in one pass (a process per file costs a second under emulation).
states() {
  local f present=() line
  declare -A sums=()
  for f in $WATCHED; do [ -f "$f" ] && present+=("$f"); done
  while read -r line; do sums[${line#* }]=${line:0:16}; done < <(sha256sum "${present[@]}" | sed 's/  \*\{0,1\}/ /')
  for f in $WATCHED; do say "state $f ${sums[$f]:-missing}"; done
}
states

# zarn_start as the unit runs it: the unit's user, the install directory, tty1. The saves, the
# update and the /boot edit run as root, with the system's rights.
user=$(sed -n 's/^User=//p' /usr/lib/systemd/system/zarn.service)
as_unit=
[ -z "$user" ] || [ "$user" = root ] || as_unit="runuser -u $user --"
run_start() { # label n
  local count
  count=$(cat config/boot_count.cfg 2>/dev/null || echo 0)
  say "new config/boot_count.cfg $(printf '%d\n' $((count + 1)) | sha256sum | cut -c1-16)"
  say "begin $1 $2"
  setsid -w sh -c "exec $as_unit ./zarn_start </dev/tty1 >/dev/tty1 2>&1"
  say "done $1 $2"
}
run_start start 0
# The boot completed: zarn_start's last line, the log times of this boot from 0.
count=$(cat config/boot_count.cfg)
if grep -q 'ZarnStart: Zarn Start Finished\.' logs/log_system.txt &&
  grep -q "^$count-0:00:[0-9][0-9]\.[0-9]* ZarnStart: Starting\.\.\.$" logs/log_system.txt; then
  say "boot $count completed"
else
  say "FAIL: boot $count did not complete"
  sed 's/^/zarn-vm: log: /' logs/log_system.txt | tail -n 20 >/dev/console
fi

model_step() { # n
  rm -rf /run/next
  mkdir -p /run/next/config
  (cd /run/next && $H/zarn_vm_cut_writer model $H/reference.mdl "$1")
  for f in config/current_vehicle.mdl config/current_vehicle.bak config/ui_preferences.cfg config/controller_settings.cfg; do
    say "new $f $(sum /run/next/$f)"
  done
  say "begin model $1"
  $H/zarn_vm_cut_writer model $H/reference.mdl "$1" || say "FAIL: model save $1 reported a failure"
  say "done model $1"
}
config_step() { # n
  cp /boot/config.txt /run/config.txt
  $H/zarn_vm_cut_writer config /run/config.txt "$1"
  say "new /boot/config.txt $(sum /run/config.txt)"
  say "begin config $1"
  $H/zarn_vm_cut_writer config /boot/config.txt "$1"
  grep -qx "arm_freq=$((700 + $1))" /boot/config.txt || say "FAIL: config edit $1 not in /boot/config.txt"
  say "done config $1"
}
# An update of the programs (each with a line of its own appended, so that every update differs)
# and of the boot configuration, as loose files on the stick.
update_step() { # n
  local s=/run/stick f
  rm -rf $s
  mkdir -p $s tmp/tmpFiles
  for f in zarn_start zarn_ahi_plugin.so.1; do
    cp /usr/lib/zarn/$f $s/
    printf '\nupdate %d\n' "$1" >>$s/$f
  done
  printf '# update %d\ngpu_mem=128\narm_freq=%d\n' "$1" $((1000 + $1)) >$s/zarn_config.txt
  echo "update $1" >$s/zarn_update.log
  for f in zarn_start zarn_ahi_plugin.so.1 zarn_config.txt; do say "new $f $(sum $s/$f)"; done
  say "new /boot/config.txt $(sum $s/zarn_config.txt)"
  mount --bind $s tmp/tmpFiles
  say "begin update $1"
  ./zarn_update_controller >/dev/null 2>&1 || say "FAIL: update $1 exited with status $?"
  say "done update $1"
  umount tmp/tmpFiles
}

case $op in
  setup)
    cp config/current_vehicle.mdl $H/reference.mdl
    model_step 0
    states
    say "setup done"
    off
    ;;
  boot | model | update | config)
    # Until the power goes; a bound in case the host never pulls it.
    for n in $(seq "$gen" $((gen + 200))); do
      if [ "$op" = boot ]; then run_start boot "$n"; else "${op}_step" "$n"; fi
    done
    say "FAIL: the power was never pulled"
    ;;
  *) say "FAIL: unknown operation $op" ;;
esac
off
