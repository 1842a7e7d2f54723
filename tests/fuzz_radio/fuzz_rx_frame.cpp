// Fuzz target: the receive parser over arbitrary captured frames. A taken frame's headers and
// payload must lie inside the input; ASan reports any read beyond it.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "radio/rx_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
   // An exact heap copy, so that one byte too far is outside the allocation.
   std::vector<uint8_t> buf(data, data + size);
   rx_frame_t out;
   if ( RX_FRAME_OK != rx_frame_parse(buf.data(), (int)buf.size(), &out) )
      return 0;
   if ( out.headersLength != out.radiotapLength + out.ieeeHeaderLength || out.payloadLength < 0 ||
        out.headersLength + out.payloadLength > (int)size )
      abort();
   if ( out.hasFcs && out.payloadLength > 0 && out.headersLength + out.payloadLength + 4 != (int)size )
      abort();
   return 0;
}
