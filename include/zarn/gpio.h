// Raspberry Pi GPIO pins through the Linux sysfs GPIO interface, Broadcom numbering:
// /sys/class/gpio/export, /sys/class/gpio/unexport, /sys/class/gpio/gpio<N>/direction and
// /sys/class/gpio/gpio<N>/value. Each call opens, uses and closes its file; no logging, no
// state; single-threaded. Nothing blocks beyond the file access or sleeps; no result points to
// memory of this module.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// 0 on success, -1 when the file does not open (the write result is ignored, so an
// already exported pin is not an error).
int GPIOExport(int pin);
int GPIOUnexport(int pin);
// Writes "out" for a non-zero flag, else "in". 0 / -1.
int GPIODirection(int pin, int out);
// The value file's first (up to 3) bytes as a decimal number; -1 when it cannot be read.
int GPIORead(int pin);
// Writes "1" for a non-zero value, else "0". 0 / -1 (no open, or not 1 byte written).
int GPIOWrite(int pin, int value);
#ifdef __cplusplus
} // extern "C"
#endif
