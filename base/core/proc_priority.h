// Process helpers shared by the files of the base library; not part of the public interface.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Shared with the launchers' priority functions, which differ from hw_set_proc_priority and
// hw_get_proc_priority only in how they find the pid and in the texts of the report.
// A pid text must be digits, else nothing is run. Runs "renice -n N -p PID" and, for
// ioPriority > 0, "ionice -c 1 -n P -p PID" (logged); blocks while they run.
void _hw_apply_priority_to_pid(const char* pid, int nice, int ioPriority);
// Builds "<name>: <running>pri. P, nice N, io priority: ...;" or "<name>: <notRunning>" into out
// (at least 1024 bytes, the caller's) from the logged "pidof <name>"; a leading "zarn_" of the
// name is left out. Blocks while the commands run.
void _hw_format_proc_priority(const char* name, char* out, const char* notRunning, const char* running);

#ifdef __cplusplus
} // extern "C"
#endif
