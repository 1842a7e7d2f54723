// Link pass phrase: keeps the process's pass phrase in memory, stores it scrambled in
// "config/current_pph.cfg" (created owner-only, 0600) and applies the repeating-key XOR
// cipher to packet bytes. The scrambler constants default to built-in values and can be
// replaced by "config/pph_scrambler.cfg". The pass phrase itself is never logged.
// Process-global state, single-threaded.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Saves text as the pass phrase of this process (its first 64 characters, key length =
// text length up to 64) and writes the whole text scrambled to the pass phrase file.
// 1 when the file was written; 0 for a null or empty text or when the file cannot be
// created or written.
int spp(const char* text);

// Loads the pass phrase from the file: key length = 8 x records read (at most 64), text up
// to its first zero byte. When out is given the decoded text is copied into it as strncpy
// does (outSize bytes at most, not terminated when it fills them). 1 when at least one
// 16-byte record was read; else 0 with the in-memory pass phrase unchanged.
int lpp(char* out, int outSize);

// Forgets the pass phrase in memory (key length 0: cipher off). The file is not touched.
void rpp(void);

// The in-memory pass phrase (static buffer of 65 bytes, zero-padded); stores the key
// length in *outLength when outLength is not null.
char* gpp(int* outLength);

// 1 when a pass phrase is set (key length non-zero), else 0.
int hpp(void);

// XOR of buffer[i] with passphrase[i mod keyLength]. 0 for a null buffer or count <= 0;
// 1 otherwise, also when no pass phrase is set (buffer unchanged). Its own inverse.
int epp(uint8_t* buffer, int count);
// The same operation as epp.
int dpp(uint8_t* buffer, int count);

#ifdef __cplusplus
} // extern "C"
#endif
