// Receive side of a capture: the next frame of an interface's capture handle, parsed, its radio
// fields kept in the interface record, and its payload handed to the caller.
#include <zarn/radiopackets2.h>

#include <errno.h>
#include <pcap/pcap.h>
#include <string.h>

#include <zarn/base.h>
#include <zarn/hardware.h>
#include <zarn/radiolink.h>
#include <zarn/radiotap.h>
#include "radio/packets_internal.h"
#include "radio/radiotap_fields.h"
#include "radio/rx_frame.h"

uint8_t* radio_process_wlan_data_in(int interfaceIndex, int* outLength)
{
   if ( NULL != outLength )
      *outLength = 0;
   hw_nic_info_t* pNIC = hardware_get_nic_info(interfaceIndex);
   pcap_t* pCapture = (NULL != pNIC) ? (pcap_t*)hardware_nic_get_capture_handle(pNIC) : NULL;
   if ( NULL == pCapture )
      return NULL;

   struct pcap_pkthdr* pHeader = NULL;
   const u_char* pFrame = NULL;
   rx_frame_t frame;
   rx_frame_status_t status = RX_FRAME_TOO_SHORT;
   int result;
   // mac80211 hands every frame this interface injected back to its capture as a transmit-status
   // copy (radiotap TX flags); PCAP_D_IN keeps them, as the kernel marks them incoming. They were
   // never received: skipped unseen, before anything is kept of them or counted.
   do
   {
      result = pcap_next_ex(pCapture, &pHeader, &pFrame);
      if ( (result != 1) || (NULL == pHeader) || (NULL == pFrame) )
         break;
      // Everything below comes from the air; the parser reads no byte at or past the captured length.
      status = rx_frame_parse(pFrame, (int)pHeader->caplen, &frame);
   } while ( (RX_FRAME_OK == status) && frame.txStatus );
   if ( result < 0 )
   {
      const char* szError = pcap_geterr(pCapture);
      if ( 0 == strcmp(szError, "The interface went down") )
         log_softerror_and_alarm("rx pcap ERROR: The interface went down");
      else
         log_softerror_and_alarm("rx pcap ERROR: %s", szError);
      s_iRadioInterfacesBroken++;
      return NULL;
   }
   // 0: nothing waiting. A non-blocking drain loop ends every wake-up with such a read; it is
   // not an error and leaves the logs, the alarms and the broken count alone.
   if ( result != 1 )
      return NULL;
   if ( (NULL == pHeader) || (NULL == pFrame) )
      return NULL;

   pNIC->rxHeaderLength = 0;
   if ( RX_FRAME_TOO_SHORT == status )
   {
      log_softerror_and_alarm(
         "rx pcap ERROR: ppcapheaderlen < u16headerlen+n80211headerlen: ppcapPacketHeader->len: %d",
         (int)pHeader->caplen);
      return NULL;
   }
   sRadioReceivedFramesType = frame.receivedFramesType;
   pNIC->rxHeaderLength = frame.ieeeHeaderLength;
   if ( RX_FRAME_HEADERS_TRUNCATED == status )
   {
      log_softerror_and_alarm(
         "rx pcap ERROR: ppcapheaderlen < u16headerlen+n80211headerlen: ppcapPacketHeader->len: %d",
         (int)pHeader->caplen);
      return NULL;
   }
   sRadioLastReceivedHeadersLength = frame.headersLength;
   if ( RX_FRAME_BAD_RADIOTAP == status )
   {
      log_softerror_and_alarm("rx pcap ERROR: radiotap_iterator_init < 0");
      return NULL;
   }

   // The interface record keeps the last value of each field; a frame without a field leaves it.
   if ( frame.presentFields & (1u << RADIOTAP_FIELD_FLAGS) )
      pNIC->rxRadiotapFlags = frame.radiotapFlags;
   if ( frame.presentFields & (1u << RADIOTAP_FIELD_RATE) )
      pNIC->rxRate = frame.rate;
   if ( frame.presentFields & (1u << RADIOTAP_FIELD_CHANNEL) )
   {
      pNIC->rxChannelFrequency = frame.channelFrequency;
      pNIC->rxChannelFlags = frame.channelFlags;
   }
   if ( frame.presentFields & (1u << RADIOTAP_FIELD_DBM_ANTSIGNAL) )
      pNIC->rxSignalDbm = frame.signalDbm;
   if ( frame.presentFields & (1u << RADIOTAP_FIELD_ANTENNA) )
      pNIC->rxAntenna = frame.antenna + 1;

   // The parser cut the frame check sequence by this frame's own Flags field only: a frame without
   // the field carries none, whatever an earlier frame said (the record's value is for display).
   if ( NULL != outLength )
      *outLength = frame.payloadLength;
   return (uint8_t*)(pFrame + frame.headersLength);
}
