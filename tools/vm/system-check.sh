#!/bin/bash
# Inside a systemd guest of tools/vm/system-guest.sh, started by zarn-vm-check.service once the
# boot is through: checks what zarn.service did in this boot and prints one line per check,
# "zarn-vm: ok: ..." or "zarn-vm: FAIL: ...", then "zarn-vm: boot N checked" and powers off. On
# the last boot (the number is the first argument) it also stops and starts the unit as the board
# owner's guide says.
export LC_ALL=C
# This script's own complaints go to the console, not into the journal it checks.
exec 2>/dev/console
last=${1:-3}
Z=/home/pi/zarn
boot=$(cat /opt/zarn-vm/boots)
# The unit's runs of zarn_start so far: one per boot, and one more for each start by hand.
runs=$boot
failed=0
say() { echo "zarn-vm: $*" >/dev/console; }
check() { # text command...
  local text=$1
  shift
  if "$@"; then say "ok: boot $boot: $text"; else say "FAIL: boot $boot: $text"; failed=1; fi
}
prop() { systemctl show -P "$2" "$1"; }
say "boot $boot: system $(systemctl is-system-running --wait)"

# The unit as the package installs it: who it runs zarn_start as.
user=$(prop zarn.service User)
user=${user:-root}
unit_ran() { # run
  [ "$(prop zarn.service ActiveState)/$(prop zarn.service SubState)" = active/exited ] &&
    [ "$(prop zarn.service Result)" = success ] && [ "$(prop zarn.service ExecMainStatus)" = 0 ] &&
    grep -qx "Run $1: TTY name that runs the program: /dev/tty1" $Z/tmp/ttys.txt &&
    [ "$(stat -c %U $Z/config/boot_count.cfg)" = "$user" ] && [ "$(stat -c %U $Z/logs/log_system.txt)" = "$user" ]
}
counted() { # run
  [ "$(cat $Z/config/boot_count.cfg)" = "$1" ] && grep -q "^$1-0:00:[0-9][0-9]\.[0-9]* ZarnStart: Starting\.\.\.$" $Z/logs/log_system.txt &&
    { [ "$1" -eq 1 ] || [ -f "$Z/logs/log_system_$(($1 - 1)).txt" ]; }
}
# The time base is the monotonic clock (ms) at this run of zarn_start: between the start and the
# end of the unit's main process.
time_base_of_run() {
  local base start end
  base=$(cat $Z/config/boot_timestamp.cfg) || return 1
  start=$(($(prop zarn.service ExecMainStartTimestampMonotonic) / 1000))
  end=$(($(prop zarn.service ExecMainExitTimestampMonotonic) / 1000))
  [ "$base" -ge "$start" ] && [ "$base" -le "$end" ] || { say "time base $base, unit ran $start-$end ms"; return 1; }
}
model() {
  if [ "$boot" -eq 1 ]; then
    grep -q 'ZarnStart: First Boot: creating a default model\.' $Z/logs/log_system.txt &&
      [ -s $Z/config/current_vehicle.mdl ] && [ ! -e $Z/config/firstboot.txt ] &&
      sha256sum $Z/config/current_vehicle.mdl >/opt/zarn-vm/model.sum
  else
    ! grep -q 'First Boot' $Z/logs/log_system.txt && sha256sum -c --quiet /opt/zarn-vm/model.sum
  fi
}
no_failed_units() {
  local units
  units=$(systemctl list-units --failed --plain --no-legend)
  [ -z "$units" ] || { say "failed units: $units"; return 1; }
}
# What zarn_start's commands may print (to the journal) in this guest: a missing sibling
# program's "not found" (the board owner's guide: the siblings come from the rest of the system),
# and what a machine that is no Raspberry Pi lacks (its firmware tool, a device tree). Run as
# another user than root, the writes to the root-owned FAT /boot fail as well.
explained='^sh: [0-9]+: (\./zarn_[a-z_]+|vcgencmd): not found$|^cat: /proc/device-tree/model: No such file or directory$'
# procps' pidof says so when a process ends while it reads /proc (a race of the tool, harmless).
explained="$explained|^can't read from [0-9]+/stat$"
[ "$user" = root ] || explained="$explained|^sh: [0-9]+: cannot create /boot/[a-z_.]+: Permission denied$"
# The kernel's own errors are about the emulated machine (its firmware, its timers under a loaded
# host) and are left out here; its warnings and oopses on the console fail the guest.
journal_clean() {
  local lines
  lines=$(journalctl -b -p err -o cat --no-pager | grep -v -x -F -f <(journalctl -b -k -p err -o cat --no-pager) |
    grep -v -E "$explained")
  [ -z "$lines" ] || { printf '%s\n' "$lines" | sed 's/^/zarn-vm: journal: /' >/dev/console; return 1; }
}
zarn_output_explained() {
  local lines
  lines=$(journalctl -b _SYSTEMD_UNIT=zarn.service _TRANSPORT=stdout -o cat --no-pager | grep -v -E "$explained")
  [ -z "$lines" ] || { printf '%s\n' "$lines" | sed 's/^/zarn-vm: zarn.service: /' >/dev/console; return 1; }
}

check "zarn.service ran zarn_start as $user on /dev/tty1 and succeeded" unit_ran "$runs"
check "boot count $runs, logs rotated, log times from this boot" counted "$runs"
check "time base taken in this run of zarn_start" time_base_of_run
if [ "$boot" -eq 1 ]; then
  check "the first boot made the default model" model
else
  check "the model of the first boot kept" model
fi

if [ "$boot" -eq "$last" ]; then
  # The role's program that zarn_start launches, as the rest of the system would put it there.
  for p in zarn_vehicle zarn_central; do
    printf '#!/bin/sh\nwhile :; do sleep 1; done\n' >$Z/$p
    chmod 0755 $Z/$p
  done
  systemctl stop zarn
  check "systemctl stop zarn: the unit is inactive" [ "$(prop zarn.service ActiveState)" = inactive ]
  systemctl start zarn
  runs=$((runs + 1))
  check "systemctl start zarn: zarn_start ran again" unit_ran "$runs"
  check "systemctl start zarn: boot count $runs" counted "$runs"
  check "systemctl start zarn: time base of that run" time_base_of_run
  role=$(cat $Z/tmp/zarn/config_systype.txt)
  prog=zarn_central
  [ "$role" = VEHICLE ] && prog=zarn_vehicle
  check "systemctl start zarn: $prog launched" pidof -x $prog
  systemctl stop zarn
  check "systemctl stop zarn: $prog keeps running" pidof -x $prog
fi
check "no failed units" no_failed_units
check "no errors in the journal" journal_clean
check "zarn_start's commands printed nothing unexplained" zarn_output_explained
say "boot $boot checked: $([ $failed -eq 0 ] && echo passed || echo failed)"
systemctl poweroff
