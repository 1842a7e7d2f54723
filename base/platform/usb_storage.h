// Mount points, for the USB stick folder: whether a path is where a file system is mounted, read
// from the kernel's table of this process's mounts (/proc/self/mountinfo). Used by the USB mount
// and by the updater, which takes files only from a stick the system mounted. Single-threaded.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// 1 when path (links in it resolved) is a mount point, else 0 (also when it does not exist).
int hardware_is_mount_point(const char* path);

// "/home/pi/zarn/tmp/tmpFiles", where the USB stick is mounted.
const char* hardware_usb_mount_folder(void);

#ifdef __cplusplus
}
#endif
