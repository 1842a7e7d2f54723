// Radio interfaces opened for the link: capture of one port through libpcap (radiotap link
// type, kernel filter on the port byte, non-blocking, incoming only) and injection through
// an AF_PACKET raw socket bound to the interface. State lives in the run-time fields of the
// interface records of the hardware module (the libpcap handle beside each record).
// Touches: libpcap captures, AF_PACKET sockets, standard output on a filter error. Single-threaded.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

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

// The capture filter text for a port (static buffer, overwritten by the next call).
const char* radio_get_port_filter_text(int port);
#ifdef __cplusplus
} // extern "C"
#endif
