// Fuzz target: the radiotap walk over arbitrary bytes. Every field returned must lie inside
// the header, the header inside the input; ASan reports any read beyond the input.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include <zarn/radiotap.h>

static const int kFieldSize[14] = {8, 1, 1, 4, 2, 1, 1, 2, 2, 2, 1, 1, 1, 1};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
   // An exact heap copy, so that one byte too far is outside the allocation.
   std::vector<uint8_t> buf(data, data + size);
   ieee80211_radiotap_iterator_t it;
   if ( 0 != ieee80211_radiotap_iterator_init(&it, buf.data(), (int)buf.size()) )
      return 0;
   if ( it.headerLength > (int)size )
      abort();
   volatile uint8_t sink = 0;
   int steps = 0;
   while ( 0 == ieee80211_radiotap_iterator_next(&it) )
   {
      if ( it.currentFieldIndex < 0 || it.currentFieldIndex > 13 || ++steps > 14 )
         abort();
      int offset = (int)(it.currentField - it.header);
      if ( offset < 8 || offset + kFieldSize[it.currentFieldIndex] > it.headerLength )
         abort();
      for ( int i = 0; i < kFieldSize[it.currentFieldIndex]; i++ )
         sink = sink ^ it.currentField[i];
   }
   (void)sink;
   return 0;
}
