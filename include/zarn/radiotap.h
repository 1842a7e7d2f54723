// Radiotap header walk: an iterator over the fields 0-13 of the header a monitor-mode
// capture puts in front of every frame (rate, channel, signal, antenna, flags).
// Pure: reads only the caller's buffer, never past the header length it checked against
// the bytes available. Touches no system resource, never blocks; no logging; single-threaded.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Walk state, owned by the caller (normally on its stack). All pointers stay inside the
// caller's buffer, between header and header + headerLength.
typedef struct
{
   const uint8_t* header;       // start of the radiotap header
   int headerLength;            // total header length (bytes 2-3, little-endian)
   int currentFieldIndex;       // field type number of the field returned by the last step
   const uint8_t* currentField; // that field's data
   int nextFieldIndex;          // field type number where the next step starts looking
   const uint8_t* position;     // first byte after the last field returned
   uint32_t presentBits;        // first presence word, shifted right once per field type examined
} ieee80211_radiotap_iterator_t;

// 0 on success; -22 (-EINVAL) for a version other than 0, a header longer than maxLength
// (or shorter than its fixed 8 bytes), or presence words that run past the header.
int ieee80211_radiotap_iterator_init(ieee80211_radiotap_iterator_t* iterator, const uint8_t* header, int maxLength);

// 0 when a field was found (currentFieldIndex, currentField); -2 (-ENOENT) when no further
// known field is present; -22 when the field found would end beyond the header length.
int ieee80211_radiotap_iterator_next(ieee80211_radiotap_iterator_t* iterator);
#ifdef __cplusplus
} // extern "C"
#endif
