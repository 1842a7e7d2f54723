#!/bin/bash
# Checks the symbols of the base library: every defined global function must have a plain C
# name (no "_Z" mangling) except the methods of the classes listed below, and the names other
# programs link against must be there.
set -euo pipefail
lib="$1"
# Classes whose methods are C++ by design.
allowed_classes=(Model)

mapfile -t text < <(nm --defined-only -g "$lib" | awk '$2 == "T" { print $3 }' | sort -u)
fail=0
for s in "${text[@]}"; do
  [[ "$s" == _Z* ]] || continue
  ok=0
  for c in "${allowed_classes[@]}"; do
    [[ "$s" == "_ZN${#c}${c}"* || "$s" == "_ZNK${#c}${c}"* ]] && ok=1
  done
  if [ $ok -eq 0 ]; then
    echo "mangled free function: $s ($(echo "$s" | c++filt))"
    fail=1
  fi
done

required=(
  log_init log_add_file log_only_errors log_disable log_disable_stdout log_enable_stdout
  log_format_time log_line log_line_watchdog log_line_commands log_line_to_file
  log_error_and_alarm log_softerror_and_alarm log_debug_text log_buffer log_dword log_dword_bits
  init_boot_timestamp init_timestamp_for_process get_current_timestamp_ms
  get_current_timestamp_micros is_first_boot
  hardware_setCriticalErrorFlag hardware_setRecoverableErrorFlag hardware_flashGreenLed
  hw_execute_bash_command hw_execute_bash_command_silent hw_execute_bash_command_raw
  hw_execute_bash_command_raw_silent hw_launch_process hw_launch_process1 hw_launch_process2
  hw_launch_process3 hw_launch_process4 hw_stop_process hw_kill_process hw_process_exists
  hw_set_proc_priority hw_get_proc_priority hw_set_priority_current_proc
  hardware_sleep_ms hardware_sleep_micros
  GPIOExport GPIOUnexport GPIODirection GPIORead GPIOWrite
  base_compute_crc32 revert_word removeTrailingZero convertToRadians metersBetweenPlaces
  distance_meters_between
  getChannels23 getChannels24 getChannels25 getChannels58 getChannels23Count getChannels24Count
  getChannels25Count getChannels58Count getBand getBandName getAllBandsNames isFrequencyInBands
  getSupportedChannels getDataRates getDataRatesCount getMCSRate getSystemVersionString
  config_file_get_value config_file_set_value config_file_force_value config_file_add_value
  save_simple_config_fileU load_simple_config_fileU save_simple_config_fileI load_simple_config_fileI
)
required_data=(
  crc32_table RADIUS_EARTH PIx channels23 channels24 channels25 channels58 dataRates
  s_hwWasSetup hasCriticalError hasRecoverableError recoverableErrorStopTime flashGreenLed
  flashGreenLedStopTime
)
declare -A have
for s in "${text[@]}"; do have[$s]=T; done
while read -r _ t s; do
  case "$t" in D|R|B) have[$s]=D ;; esac
done < <(nm --defined-only -g "$lib" | awk 'NF == 3')
for s in "${required[@]}"; do
  [ "${have[$s]:-}" = T ] || { echo "missing function: $s"; fail=1; }
done
for s in "${required_data[@]}"; do
  [ "${have[$s]:-}" = D ] || { echo "missing data: $s"; fail=1; }
done
[ $fail -eq 0 ] && echo "symbols ok (${#text[@]} functions)"
exit $fail
