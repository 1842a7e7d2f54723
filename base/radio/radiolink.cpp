#include <zarn/radiolink.h>

#include <net/if.h>
#include <pcap/pcap.h>
#include <netpacket/packet.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <zarn/base.h>
#include <zarn/hardware.h>

int s_iRadioInterfacesBroken = 0;

static char s_szRadioPortFilter[256];

// Capture buffer asked of the kernel for every capture opened afterwards.
static int s_iRadioCaptureBufferSize = RADIO_DEFAULT_CAPTURE_BUFFER_SIZE;
static int s_bRadioImmediateFallbackLogged = 0;

void radio_set_capture_buffer_size(int bytes)
{
   s_iRadioCaptureBufferSize = (bytes > 0) ? bytes : RADIO_DEFAULT_CAPTURE_BUFFER_SIZE;
}

int radio_get_capture_buffer_size()
{
   return s_iRadioCaptureBufferSize;
}

// Opens and activates the capture of one interface. In immediate mode the kernel hands every
// frame over as it arrives; without it libpcap's block ring holds frames until a block fills
// or the block timer fires, which the kernel derives from the link speed (8 ms for adapters
// that report none). Where immediate mode cannot be set the plain open with a 1 ms read
// timeout bounds that wait instead. Failures are logged; the result is null then.
static pcap_t* _radio_open_capture(const char* szName, char* szErrbuf)
{
   pcap_t* pCapture = pcap_create(szName, szErrbuf);
   if ( NULL == pCapture )
   {
      log_softerror_and_alarm("Unable to open [%s]: %s", szName, szErrbuf);
      return NULL;
   }
   if ( 0 != pcap_set_immediate_mode(pCapture, 1) )
   {
      pcap_close(pCapture);
      if ( !s_bRadioImmediateFallbackLogged )
         log_line("Capture immediate mode not supported on [%s]: capturing with a 1 ms read timeout.", szName);
      s_bRadioImmediateFallbackLogged = 1;
      szErrbuf[0] = 0;
      pCapture = pcap_open_live(szName, 2350, 0, 1, szErrbuf);
      if ( NULL == pCapture )
         log_softerror_and_alarm("Unable to open [%s]: %s", szName, szErrbuf);
      return pCapture;
   }
   pcap_set_snaplen(pCapture, 2350);
   pcap_set_promisc(pCapture, 0);
   pcap_set_buffer_size(pCapture, s_iRadioCaptureBufferSize);
   // Positive results are warnings (for example promiscuous mode not supported): the capture works.
   int result = pcap_activate(pCapture);
   if ( result < 0 )
   {
      // libpcap's text names the cause; a bare status code is spelled out when there is none.
      const char* szError = pcap_geterr(pCapture);
      log_softerror_and_alarm("Unable to open [%s]: %s", szName,
                              (NULL != szError && 0 != szError[0]) ? szError : pcap_statustostr(result));
      pcap_close(pCapture);
      return NULL;
   }
   return pCapture;
}

const char* radio_get_port_filter_text(int port)
{
   snprintf(
      s_szRadioPortFilter, sizeof(s_szRadioPortFilter),
      "(ether[0x00:2] == 0x0801 || ether[0x00:2] == 0x0802 || ether[0x00:4] == 0xb4010000) && ether[0x04:1] == 0x%.2x",
      (port * 2 + 1) & 0xFF);
   return s_szRadioPortFilter;
}

int open_wlan_interface_port_for_read(const char* szName, int port)
{
   s_iRadioInterfacesBroken = 0;
   int index = hardware_get_nic_index_by_name(szName);
   hw_nic_info_t* pNIC = hardware_get_nic_info(index);
   if ( NULL == pNIC )
      return 0;

   char szErrbuf[PCAP_ERRBUF_SIZE];
   szErrbuf[0] = 0;
   pcap_t* pCapture = _radio_open_capture(szName, szErrbuf);
   if ( NULL == pCapture )
      return 0;
   // Where pointers are 32 bits the record's field holds the handle; elsewhere it marks the capture
   // open and the handle is kept beside the record.
   hardware_nic_set_capture_handle(pNIC, pCapture);

   if ( pcap_setnonblock(pCapture, 1, szErrbuf) < 0 )
      log_softerror_and_alarm("Error setting [%s] to nonblocking mode: %s", szName, szErrbuf);
   if ( pcap_setdirection(pCapture, PCAP_D_IN) < 0 )
      log_softerror_and_alarm("Error setting [%s] direction", szName);

   // The handle of a failed open is released at once: nothing uses it afterwards.
   if ( 127 != pcap_datalink(pCapture) )
   {
      log_softerror_and_alarm("ERROR: unknown encapsulation on [%s]! check if monitor mode is supported and enabled",
                              szName);
      pcap_close(pCapture);
      hardware_nic_set_capture_handle(pNIC, NULL);
      return 0;
   }

   const char* szFilter = radio_get_port_filter_text(port);
   struct bpf_program bpfProgram;
   if ( -1 == pcap_compile(pCapture, &bpfProgram, szFilter, 1, 0) )
   {
      printf("%s\n", szFilter);
      printf("%s\n", pcap_geterr(pCapture));
      log_softerror_and_alarm("ERROR: compiling program for interface [%s]", szName);
      pcap_close(pCapture);
      hardware_nic_set_capture_handle(pNIC, NULL);
      return 0;
   }
   if ( -1 == pcap_setfilter(pCapture, &bpfProgram) )
   {
      log_softerror_and_alarm("Failed to set pcap filter: %s", szFilter);
      log_softerror_and_alarm("Failed to set pacp filter: %s", pcap_geterr(pCapture));
   }
   pcap_freecode(&bpfProgram);

   pNIC->captureSelectableFd = pcap_get_selectable_fd(pCapture);
   pNIC->openedForRead = 1;
   log_line("PCAP returned a selectable fd for interface [%s]: ppcap: %d, fd=%d", szName, (int)pNIC->captureHandle,
            pNIC->captureSelectableFd);
   return 1;
}

int init_wlan_interface_for_read(const char* szName, int port)
{
   s_iRadioInterfacesBroken = 0;
   log_line("Configuring interface [%s] for read on port %d ...", szName, port);
   if ( !open_wlan_interface_port_for_read(szName, port) )
   {
      log_softerror_and_alarm("Can't open/configure interface [%s] for read on port %d.", szName, port);
      return -1;
   }
   log_line("Done configuring interface [%s] for read on port %d.", szName, port);
   return hardware_get_nic_index_by_name(szName);
}

int open_wlan_socket_for_write(const char* szName)
{
   if ( NULL == szName )
      return -1;
   hw_nic_info_t* pNIC = hardware_get_nic_info(hardware_get_nic_index_by_name(szName));
   if ( NULL != pNIC )
   {
      pNIC->openedForWrite = 0;
      pNIC->writeSocket = -1;
   }

   int sock = socket(AF_PACKET, SOCK_RAW, 0);
   if ( sock < 0 )
   {
      log_error_and_alarm("Error:\tSocket failed");
      return -1;
   }

   struct ifreq ifr;
   memset(&ifr, 0, sizeof(ifr));
   strncpy(ifr.ifr_name, szName, IFNAMSIZ - 1);
   // The socket of a failed open is released at once: nothing uses it afterwards.
   if ( ioctl(sock, SIOCGIFINDEX, &ifr) < 0 )
   {
      log_error_and_alarm("Error:\tioctl(SIOCGIFINDEX) failed");
      close(sock);
      return -1;
   }
   int ifIndex = ifr.ifr_ifindex;
   if ( ioctl(sock, SIOCGIFHWADDR, &ifr) < 0 )
   {
      log_error_and_alarm("Error:\tioctl(SIOCGIFHWADDR) failed");
      close(sock);
      return -1;
   }

   struct sockaddr_ll addr;
   memset(&addr, 0, sizeof(addr));
   addr.sll_family = AF_PACKET;
   addr.sll_protocol = 0;
   addr.sll_ifindex = ifIndex;
   addr.sll_halen = 6;
   memcpy(addr.sll_addr, ifr.ifr_hwaddr.sa_data, 6);
   if ( bind(sock, (struct sockaddr*)&addr, sizeof(addr)) < 0 )
   {
      log_error_and_alarm("Error:\tbind failed");
      close(sock);
      return -1;
   }

   log_line("Opened interface %s for writing. Returned fd=%d", szName, sock);
   if ( NULL != pNIC )
   {
      pNIC->writeSocket = sock;
      pNIC->openedForWrite = 1;
   }
   return sock;
}

void close_wlan_interface_for_read(int interfaceIndex)
{
   hw_nic_info_t* pNIC = hardware_get_nic_info(interfaceIndex);
   if ( (interfaceIndex < 0) || (interfaceIndex >= hardware_get_nics_count()) || (NULL == pNIC) )
   {
      log_softerror_and_alarm("Trying to close invalid pcap interface index. Index: %d", interfaceIndex);
      return;
   }
   pcap_t* pCapture = (pcap_t*)hardware_nic_get_capture_handle(pNIC);
   if ( pNIC->openedForRead && (0 != pNIC->captureHandle) && (NULL != pCapture) )
      pcap_close(pCapture);
   hardware_nic_set_capture_handle(pNIC, NULL);
   pNIC->captureHandle = 0;
   pNIC->captureSelectableFd = -1;
   log_line("Closed wlan interface %d used for read (in pcap mode)", interfaceIndex);
}

void close_wlan_interfaces_for_read()
{
   int count = hardware_get_nics_count();
   for ( int i = 0; i < count; i++ )
      close_wlan_interface_for_read(i);
   log_line("Closed all wlan interfaces used for read (in pcap mode).");
}

void close_wlan_interface_for_write(int fd)
{
   if ( -1 == fd )
      return;
   int count = hardware_get_nics_count();
   for ( int i = 0; i < count; i++ )
   {
      hw_nic_info_t* pNIC = hardware_get_nic_info(i);
      if ( NULL == pNIC )
         continue;
      if ( -1 != pNIC->writeSocket )
         close(pNIC->writeSocket);
      pNIC->writeSocket = -1;
      pNIC->openedForWrite = 0;
   }
}

int radio_interfaces_broken()
{
   return s_iRadioInterfacesBroken;
}

void radio_init_link_structures() {}
