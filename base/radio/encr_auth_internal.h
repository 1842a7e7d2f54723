// The authenticated link's seal and open as the framing reaches them; not part of the public
// interface. encr_auth.cpp sets the table while the mode is on, so the framing and the packet
// check call into it without naming its functions: a program that never turns the mode on
// does not link encr_auth.cpp, nor libsodium.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct
{
   int (*seal)(uint8_t* out, const uint8_t* packet, int totalLength, uint8_t addFlags);
   int (*open)(int interfaceIndex, uint8_t* packet, int length);
} t_radio_auth_link;

// Null while the mode is off (defined with the framing, radiopackets2.cpp).
extern const t_radio_auth_link* g_pRadioAuthLink;

#ifdef __cplusplus
} // extern "C"
#endif
