#include <zarn/radiotap.h>

#include <errno.h>
#include <stddef.h>

#include "core/byte_order.h"

// Alignment in the high nibble, size in the low nibble, for field types 0-13 in the
// order of the radiotap standard.
static const uint8_t s_uRadiotapFieldAlignSize[14] = {
   0x88, // 0 TSFT
   0x11, // 1 Flags
   0x11, // 2 Rate
   0x24, // 3 Channel: frequency u16, flags u16
   0x22, // 4 FHSS
   0x11, // 5 Antenna signal, dBm
   0x11, // 6 Antenna noise, dBm
   0x22, // 7 Lock quality
   0x22, // 8 TX attenuation
   0x22, // 9 dB TX attenuation
   0x11, // 10 dBm TX power
   0x11, // 11 Antenna
   0x11, // 12 Antenna signal, dB
   0x11, // 13 Antenna noise, dB
};

int ieee80211_radiotap_iterator_init(ieee80211_radiotap_iterator_t* iterator, const uint8_t* header, int maxLength)
{
   // The fixed part (version, pad, length, first presence word) must be there before any
   // byte of it is read; a frame shorter than that is malformed, not a header.
   if ( (NULL == iterator) || (NULL == header) || (maxLength < 8) )
      return -EINVAL;
   if ( 0 != header[0] )
      return -EINVAL;
   int headerLength = (int)load_le16(header + 2);
   if ( headerLength > maxLength )
      return -EINVAL;
   if ( headerLength < 8 )
      return -EINVAL;

   // Extended presence words follow while bit 31 is set; their bits select fields this
   // iterator does not know, so they are only stepped over. Each further word must lie
   // wholly inside the header.
   uint32_t uWord = load_le32(header + 4);
   int offset = 8;
   while ( uWord & 0x80000000u )
   {
      if ( offset + 4 > headerLength )
         return -EINVAL;
      uWord = load_le32(header + offset);
      offset += 4;
   }

   iterator->header = header;
   iterator->headerLength = headerLength;
   iterator->currentFieldIndex = 0;
   iterator->nextFieldIndex = 0;
   iterator->currentField = NULL;
   iterator->presentBits = load_le32(header + 4);
   iterator->position = header + offset;
   return 0;
}

int ieee80211_radiotap_iterator_next(ieee80211_radiotap_iterator_t* iterator)
{
   if ( NULL == iterator )
      return -EINVAL;
   if ( iterator->nextFieldIndex > 13 )
      return -ENOENT;

   int index = iterator->nextFieldIndex;
   while ( 0 == (iterator->presentBits & 1) )
   {
      iterator->presentBits >>= 1;
      index++;
      if ( index >= 14 )
      {
         iterator->nextFieldIndex = index;
         return -ENOENT;
      }
   }

   int alignment = s_uRadiotapFieldAlignSize[index] >> 4;
   int size = s_uRadiotapFieldAlignSize[index] & 0x0F;
   int offset = (int)(iterator->position - iterator->header);
   offset = (offset + alignment - 1) / alignment * alignment;

   // A field that would end past the header ends the walk; the pointers are left where
   // they were so they never point outside the caller's buffer.
   iterator->currentFieldIndex = index;
   if ( offset + size > iterator->headerLength )
      return -EINVAL;
   iterator->currentField = iterator->header + offset;
   iterator->position = iterator->header + offset + size;

   iterator->nextFieldIndex = index + 1;
   iterator->presentBits >>= 1;
   return 0;
}
