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

// Capture buffer asked of the kernel for each capture when none is set: 8 MiB.
#define RADIO_DEFAULT_CAPTURE_BUFFER_SIZE (8 * 1024 * 1024)

// Capture read errors since the last open for capture (the receive path counts them).
extern int s_iRadioInterfacesBroken;

int open_wlan_interface_port_for_read(const char* szName, int port);
int init_wlan_interface_for_read(const char* szName, int port);
int open_wlan_socket_for_write(const char* szName);
void close_wlan_interface_for_read(int interfaceIndex);
void close_wlan_interfaces_for_read(void);
void close_wlan_interface_for_write(int fd);
int radio_interfaces_broken(void);
void radio_init_link_structures(void);

// Kernel capture buffer in bytes for the captures opened afterwards (0 or less: the default).
// The kernel keeps one 4 KiB slot per frame of up to 2350 bytes, about 1.7 times the buffer
// size in memory for each capture.
void radio_set_capture_buffer_size(int bytes);
int radio_get_capture_buffer_size(void);

// The capture filter text for a port (static buffer, overwritten by the next call).
const char* radio_get_port_filter_text(int port);
#ifdef __cplusplus
} // extern "C"
#endif
