// Radio interfaces opened for the link: capture of one port through libpcap (radiotap link
// type, immediate delivery, kernel filter on the port byte, non-blocking, incoming only) and
// injection through an AF_PACKET raw socket bound to the interface. State lives in the
// run-time fields of the interface records of the hardware module (the libpcap handle beside
// each record).
// Touches: libpcap captures, AF_PACKET sockets, standard output on a filter error. Single-threaded.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Capture buffer asked of the kernel for each capture when none is set: 2 MiB (see below).
#define RADIO_DEFAULT_CAPTURE_BUFFER_SIZE (2 * 1024 * 1024)

// Capture read errors since the last open for capture (the receive path counts them).
extern int s_iRadioInterfacesBroken;

// Contract: no function here sleeps or waits for a frame; opening blocks only for the kernel
// calls. Captures and sockets belong to the interface records until closed by the functions below.

// Opens the capture of the named interface for one port and stores its handle with the interface
// record (openedForRead, captureSelectableFd). Clears the broken count. 1 on success; 0 (logged)
// for an unknown interface or when the capture cannot be opened, is not of the radiotap link type
// or its filter does not compile (nothing stays open then). A filter the kernel refuses is logged
// and the capture kept.
int open_wlan_interface_port_for_read(const char* szName, int port);
// The same with its own log lines; returns the interface index, or -1 on failure.
int init_wlan_interface_for_read(const char* szName, int port);
// Opens and binds an injection socket on the named interface and, for a known interface, stores it
// in the record (writeSocket, openedForWrite). Returns the descriptor, -1 on failure (critical
// alarm; nothing stays open). The caller may use the descriptor until the close below.
int open_wlan_socket_for_write(const char* szName);
// Closes the capture of that interface and clears the record's capture fields; an index out of
// range is logged as an error and ignored.
void close_wlan_interface_for_read(int interfaceIndex);
// close_wlan_interface_for_read for every interface record.
void close_wlan_interfaces_for_read(void);
// Closes the injection sockets recorded in all interface records (fd -1: nothing). A descriptor
// that is in no record is not closed.
void close_wlan_interface_for_write(int fd);
// Capture read errors counted since the last open for read.
int radio_interfaces_broken(void);
// Nothing to prepare: kept for the programs that call it first.
void radio_init_link_structures(void);

// Kernel capture buffer in bytes for the captures opened afterwards (0 or less: the default); the
// getter returns the size in use, in bytes.
// The kernel keeps one 4 KiB slot per frame of up to 2350 bytes, about 1.7 times the buffer
// size in memory for each capture, which is never swapped out. The buffer is what a receiver
// that stops reading for a while catches up from; measured per capture over the virtual air:
//   buffer   memory     frames held   longest pause at 2 000 / 5 000 / 20 000 frames/s
//   1 MiB    1.7 MiB        430          214 / 86 / 21 ms
//   2 MiB    3.4 MiB        860          430 / 172 / 42 ms   (the default)
//   4 MiB    6.7 MiB       1723          860 / 344 / 86 ms
//   8 MiB   13.5 MiB       3448         1724 / 688 / 172 ms
// Two receiving programs on three adapters (six captures) thus hold about 20 MiB by default; a
// program that must ride out longer pauses sets a larger buffer before it opens its captures.
void radio_set_capture_buffer_size(int bytes);
int radio_get_capture_buffer_size(void);

// The capture filter text for a port (static buffer of this module, overwritten by the next call).
const char* radio_get_port_filter_text(int port);
#ifdef __cplusplus
} // extern "C"
#endif
