// Parser of one captured frame of the receive path.
#include "radio/rx_frame.h"

#include <string.h>

#include "core/byte_order.h"
#include <zarn/radiotap.h>
#include "radio/radiotap_fields.h"

extern "C" rx_frame_status_t rx_frame_parse(const uint8_t* frame, int length, rx_frame_t* out)
{
   if ( NULL == out )
      return RX_FRAME_TOO_SHORT;
   memset(out, 0, sizeof(*out));
   if ( NULL == frame || length < 4 )
      return RX_FRAME_TOO_SHORT;

   out->radiotapLength = load_le16(frame + 2);
   if ( length < out->radiotapLength + 2 )
      return RX_FRAME_TOO_SHORT;
   // The second byte of the 802.11 header tells the full data header from the 5-byte forms.
   if ( 2 == frame[out->radiotapLength + 1] )
   {
      out->ieeeHeaderLength = 24;
      out->receivedFramesType = 0x40;
   }
   else
   {
      out->ieeeHeaderLength = 5;
      out->receivedFramesType = 0x80;
   }
   if ( length < out->radiotapLength + out->ieeeHeaderLength )
      return RX_FRAME_HEADERS_TRUNCATED;
   out->headersLength = out->radiotapLength + out->ieeeHeaderLength;
   out->payloadLength = length - out->headersLength;

   ieee80211_radiotap_iterator_t it;
   if ( ieee80211_radiotap_iterator_init(&it, frame, length) < 0 )
      return RX_FRAME_BAD_RADIOTAP;
   // The iterator knows the fields up to 13; TX flags (15) is read from the first presence word.
   out->txStatus = (load_le32(frame + 4) & (1u << RADIOTAP_FIELD_TX_FLAGS)) ? 1 : 0;
   while ( 0 == ieee80211_radiotap_iterator_next(&it) )
   {
      const uint8_t* pField = it.currentField;
      switch ( it.currentFieldIndex )
      {
         case RADIOTAP_FIELD_FLAGS: out->radiotapFlags = pField[0]; break;
         case RADIOTAP_FIELD_RATE: out->rate = pField[0]; break;
         case RADIOTAP_FIELD_CHANNEL:
            out->channelFrequency = load_le16(pField);
            out->channelFlags = load_le16(pField + 2);
            break;
         case RADIOTAP_FIELD_DBM_ANTSIGNAL: out->signalDbm = (int8_t)pField[0]; break;
         case RADIOTAP_FIELD_ANTENNA: out->antenna = pField[0]; break;
         default: continue;
      }
      out->presentFields |= 1u << it.currentFieldIndex;
   }

   // The frame check sequence, when the driver keeps it, is not part of the packets.
   out->hasFcs = (out->radiotapFlags & RADIOTAP_FLAG_FCS) ? 1 : 0;
   if ( out->hasFcs )
      out->payloadLength -= 4;
   if ( out->payloadLength < 0 )
      out->payloadLength = 0;
   return RX_FRAME_OK;
}
