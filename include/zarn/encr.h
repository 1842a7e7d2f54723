// Link pass phrase: keeps the process's pass phrase in memory, stores it scrambled in
// "config/current_pph.cfg" (created owner-only, 0600) and applies the repeating-key XOR
// cipher to packet bytes. The scrambler constants default to built-in values and can be
// replaced by "config/pph_scrambler.cfg". The pass phrase itself is never logged.
// With the authenticated mode on, the board's processes share the station record, the shared
// memory segment RADIO_AUTH_STATION_SEGMENT ("/ZARN_AUTH_STATION", owner-only).
// Process-global state, single-threaded. No function sleeps; spp and lpp block for their file,
// radio_auth_derive_key (and the enable from the pass phrase) computes for about a second.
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

// ---------------------------------------------------------------------------------------
// Authenticated link (optional, off by default). With the mode on, radio_build_packet seals
// every packet with XChaCha20-Poly1305, bound to the peer station's current epoch, and
// packet_process_and_check accepts only packets that open under the process's key and are not
// replays (on streams classed as needing freshness: only packets bound to this station's
// current epoch); the design note, installed with
// zarn-dev as /usr/share/doc/zarn-dev/authenticated-link.md, has the wire format. The key lives in this module only, is wiped when the mode goes off, and
// neither it nor the pass phrase is ever logged.

#define RADIO_AUTH_KEY_LENGTH 32
// Bytes a sealed packet carries beyond its plain form: sender epoch 8, generation 4, station
// epoch 8, binding 8, tag 16.
#define RADIO_AUTH_PACKET_OVERHEAD 44
// Smallest sealed packet: an empty payload.
#define RADIO_AUTH_MIN_PACKET (24 + RADIO_AUTH_PACKET_OVERHEAD)
// The CRC field of a sealed packet is its CRC-32 XOR this value, so that a receiver without
// the mode refuses it as a CRC failure and one with the mode tells it from a plain packet.
#define RADIO_AUTH_CRC_MARK 0xC96E1F3Bu
// The mark of the earlier sealed format (28 bytes of overhead, no binding): refused and counted
// as another format.
#define RADIO_AUTH_CRC_MARK_EARLIER 0x5A17C3E5u
// Indices per stream remembered by the receiver's replay window.
#define RADIO_AUTH_REPLAY_WINDOW 256
// A packet under another sender epoch than the one a stream is receiving is taken only when
// that stream has had no accepted packet for this long (a sender's restart), unless it is bound
// to this station's current life. The same time protects a confirmed peer epoch.
#define RADIO_AUTH_EPOCH_HOLD_MS 500
// radio_auth_open_packet: the packet was taken before.
#define RADIO_AUTH_OPEN_REPEAT (-1)
// The station record shared by the processes of this board that have the mode on: this
// station's current epoch and the peer's as learned. Owner-only; a board restart clears it.
#define RADIO_AUTH_STATION_SEGMENT      "/ZARN_AUTH_STATION"
#define RADIO_AUTH_STATION_SEGMENT_SIZE 32

// Argon2id (crypto_pwhash) of the first textLength bytes of text (at most 64) with the fixed
// link salt and limits into key (RADIO_AUTH_KEY_LENGTH bytes). 1 on success, 0 for a null
// or empty text or when the derivation fails (key zeroed). Takes about a second on the
// slowest board: call it once per process.
int radio_auth_derive_key(const char* text, int textLength, uint8_t* key);

// Turns the mode on with a key derived from the current pass phrase (its text, up to the
// first zero byte, as gpp gives it), draws a new random sender epoch and puts the station's
// next epoch in the station record (RADIO_AUTH_STATION_SEGMENT, created owner-only when
// missing; without it the process is a station of its own): the boot part (bits 24-63, random
// once per record) with the next life (bits 0-23). From then on this station takes, on streams
// that need freshness, only packets bound to the new epoch. 1 when the mode
// is on; 0 when no pass phrase is set or the derivation or the random source fails (the mode
// is then off). A child forked while the mode is on draws a sender epoch of its own.
int radio_auth_enable_from_pass_phrase(void);

// The same with an explicit key of keyLength bytes (must be RADIO_AUTH_KEY_LENGTH). The
// caller's copy is not touched.
int radio_auth_enable_with_key(const uint8_t* key, int keyLength);

// Turns the mode off: wipes the key, forgets every replay window and sender state and unmaps
// the station record (which stays for the board's other processes).
void radio_auth_disable(void);

// 1 while the mode is on, else 0.
int radio_auth_is_enabled(void);

// Classes stream (bits 24-31 of stream_packet_idx, 0-255) of what this process receives:
// fresh non-zero means its packets are taken only when bound to this station's current epoch
// (remote control and commands going up to a vehicle); 0 (the default of every stream) keeps
// the rules of a stream that cannot be bound (video to a receive-only station), where a bound
// sender still wins over an unbound one at once. The setting stays while the mode goes off and
// on. 1 when set; 0 for a stream outside 0-255.
int radio_auth_set_fresh_stream(int stream, int fresh);
// 1 when stream needs freshness, else 0 (also for a stream outside 0-255).
int radio_auth_is_fresh_stream(int stream);

// This station's current epoch (what the peer must bind to), 0 while the mode is off.
uint64_t radio_auth_get_station_epoch(void);

typedef struct
{
   uint32_t sealed;             // packets sealed for sending
   uint32_t opened;             // packets accepted
   uint32_t refusedPlain;       // packets without the seal's CRC mark (plain, or damaged)
   uint32_t refusedForged;      // marked packets whose tag did not verify (forged, other key)
   uint32_t refusedReplayed;    // authentic packets already taken, too old, of a stale or retired
                                // epoch, or not bound to this station on a stream that needs it
   uint32_t senderRekeys;       // generations started because a stream's index did not advance
   uint32_t refusedOtherFormat; // packets sealed in the earlier format (RADIO_AUTH_CRC_MARK_EARLIER)
} t_radio_auth_counters;

// Copies the counters since the mode went on into out (zeros when off); null does nothing.
void radio_auth_get_counters(t_radio_auth_counters* out);

// Used by the framing. Seals the plain packet of totalLength bytes into out, which must
// hold totalLength + RADIO_AUTH_PACKET_OVERHEAD bytes and may not overlap it; addFlags are
// ORed into packet_flags first. Returns the sealed length, or 0 when the mode is off or
// the packet cannot be sealed (too long for its length field).
int radio_auth_seal_packet(uint8_t* out, const uint8_t* packet, int totalLength, uint8_t addFlags);

// Used by the packet check. Opens a sealed packet of length bytes received on interface
// interfaceIndex in place: on success the packet reads as its sender's plain packet
// (payload at byte 24, total_length back to the plain length, the RADIO_AUTH_PACKET_OVERHEAD
// bytes after it zeroed; the CRC field is left to the caller) and the plain length is returned.
// RADIO_AUTH_OPEN_REPEAT when it is a packet already taken on that interface (the same sealed
// packet again: a duplicate or a replay within the window); 0 when it is refused otherwise: not
// marked, of the earlier format, forged, older than the window, of a stale generation, of a
// retired epoch or of another epoch while the stream's current one is live, or not bound to
// this station's current epoch on a stream that needs freshness.
int radio_auth_open_packet(int interfaceIndex, uint8_t* packet, int length);

#ifdef __cplusplus
} // extern "C"
#endif
