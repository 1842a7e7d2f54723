// Authenticated link: XChaCha20-Poly1305 seal and open of link packets, the sender's nonce
// bookkeeping and the receiver's replay windows. Wire format and rules:
// docs/authenticated-link.md.
//
//   sealed packet: | crc^MARK | header bytes 4-23 (associated data) | epoch u64 | generation u32 |
//                  | ciphertext of the payload ...                                   | tag 16 |
//   nonce (24):    | epoch u64 | generation u32 | stream_packet_idx u32 | 8 zero bytes |
#include <zarn/encr.h>

#include <pthread.h>
#include <sodium.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>

#include <zarn/base.h>
#include "core/byte_order.h"
#include "radio/encr_auth_internal.h"

#define AUTH_HEADER        24
#define AUTH_EPOCH_AT      24
#define AUTH_GENERATION_AT 32
#define AUTH_PAYLOAD_AT    36
#define AUTH_TAG           crypto_aead_xchacha20poly1305_ietf_ABYTES
#define AUTH_STREAMS       256 // keyed by bits 24-31 of stream_packet_idx
// Replay windows per interface index 0-5; index 6 serves any index outside that range.
#define AUTH_INTERFACES 7
// Sender epochs a stream's receiver remembers; an epoch dropped from them is new again.
#define AUTH_EPOCHS_PER_STREAM 4
#define AUTH_WINDOW_WORDS      (RADIO_AUTH_REPLAY_WINDOW / 64)

static_assert(AUTH_PAYLOAD_AT + AUTH_TAG - AUTH_HEADER == RADIO_AUTH_PACKET_OVERHEAD, "overhead");
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == RADIO_AUTH_KEY_LENGTH, "key length");
static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == 24, "nonce length");

// Key derivation: fixed salt, limits that keep the derivation near a second on the slowest
// board while holding 32 MiB only for its duration.
static const uint8_t s_AuthSalt[crypto_pwhash_SALTBYTES] = {'z', 'a', 'r', 'n', ' ', 'l', 'i', 'n',
                                                            'k', ' ', 'a', 'u', 't', 'h', ' ', '1'};
#define AUTH_KDF_OPSLIMIT 2ULL
#define AUTH_KDF_MEMLIMIT (32u << 20)

static int s_AuthEnabled = 0;
static uint8_t s_AuthKey[RADIO_AUTH_KEY_LENGTH];
static uint64_t s_AuthEpoch = 0;
static t_radio_auth_counters s_AuthCounters;

// Sender, per stream: the generation in use, the highest index sealed under it and the
// tags of the last packets sealed under it. A packet whose index does not advance starts
// the next generation, so no (epoch, generation, index) ever seals two different packets;
// one of those last packets sealed again unchanged (a frame built again for another
// adapter) keeps the generation, as it gives the same bytes.
#define AUTH_SENDER_RECENT 32 // more than the packets of one frame

typedef struct
{
   uint32_t index;
   uint8_t tag[AUTH_TAG];
} t_auth_sealed;

typedef struct
{
   uint32_t generation;
   uint32_t highest;
   uint8_t used;
   uint8_t recentCount;
   uint8_t recentNext;
   t_auth_sealed* recent; // AUTH_SENDER_RECENT entries, allocated at the stream's first packet
} t_auth_sender_stream;

static t_auth_sender_stream s_AuthSender[AUTH_STREAMS];

// Receiver, per interface and stream: a replay window per sender epoch seen lately.
typedef struct
{
   uint64_t epoch;
   uint32_t generation;
   uint32_t highest; // highest index accepted; bit k of seen is index highest - k
   uint64_t seen[AUTH_WINDOW_WORDS];
   uint32_t lastAcceptMs;
   uint32_t lastUse; // for replacing the least recently used window
   uint8_t used;
} t_auth_window;

typedef struct
{
   t_auth_window windows[AUTH_EPOCHS_PER_STREAM];
   int current; // window of the epoch the stream is receiving, -1 before the first packet
   uint32_t useCounter;
} t_auth_stream_windows;

static t_auth_stream_windows* s_AuthWindows[AUTH_INTERFACES][AUTH_STREAMS];

static inline uint64_t _auth_le64(const uint8_t* p)
{
   return (uint64_t)load_le32(p) | ((uint64_t)load_le32(p + 4) << 32);
}

static inline void _auth_put_le64(uint8_t* p, uint64_t v)
{
   store_le32(p, (uint32_t)v);
   store_le32(p + 4, (uint32_t)(v >> 32));
}

static void _auth_nonce(uint8_t* nonce, uint64_t epoch, uint32_t generation, uint32_t index)
{
   memset(nonce, 0, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
   _auth_put_le64(nonce, epoch);
   store_le32(nonce + 8, generation);
   store_le32(nonce + 12, index);
}

static void _auth_forget_sender()
{
   for ( int s = 0; s < AUTH_STREAMS; s++ )
      free(s_AuthSender[s].recent);
   memset(s_AuthSender, 0, sizeof(s_AuthSender));
}

static void _auth_forget_state()
{
   for ( int i = 0; i < AUTH_INTERFACES; i++ )
   {
      for ( int s = 0; s < AUTH_STREAMS; s++ )
      {
         free(s_AuthWindows[i][s]);
         s_AuthWindows[i][s] = NULL;
      }
   }
   _auth_forget_sender();
   memset(&s_AuthCounters, 0, sizeof(s_AuthCounters));
}

int radio_auth_derive_key(const char* text, int textLength, uint8_t* key)
{
   if ( NULL == key )
      return 0;
   memset(key, 0, RADIO_AUTH_KEY_LENGTH);
   if ( (NULL == text) || (textLength <= 0) || (sodium_init() < 0) )
      return 0;
   if ( textLength > 64 )
      textLength = 64;
   if ( 0 != crypto_pwhash(key, RADIO_AUTH_KEY_LENGTH, text, (unsigned long long)textLength, s_AuthSalt,
                           AUTH_KDF_OPSLIMIT, AUTH_KDF_MEMLIMIT, crypto_pwhash_ALG_ARGON2ID13) )
   {
      sodium_memzero(key, RADIO_AUTH_KEY_LENGTH);
      return 0;
   }
   return 1;
}

static const t_radio_auth_link s_AuthLink = {radio_auth_seal_packet, radio_auth_open_packet};

// A child forked with the mode on would go on from its parent's epoch and generations and so
// seal other packets under the nonces its parent uses next. It takes an epoch of its own;
// without one its mode goes off.
static void _auth_after_fork_in_child(void)
{
   if ( !s_AuthEnabled )
      return;
   uint64_t epoch = 0;
   if ( getrandom(&epoch, sizeof(epoch), 0) != (ssize_t)sizeof(epoch) )
   {
      radio_auth_disable();
      return;
   }
   s_AuthEpoch = epoch;
   _auth_forget_sender();
}

int radio_auth_enable_with_key(const uint8_t* key, int keyLength)
{
   radio_auth_disable();
   if ( (NULL == key) || (RADIO_AUTH_KEY_LENGTH != keyLength) || (sodium_init() < 0) )
      return 0;
   static int s_bForkHandlerSet = 0;
   if ( !s_bForkHandlerSet && (0 == pthread_atfork(NULL, NULL, _auth_after_fork_in_child)) )
      s_bForkHandlerSet = 1;
   uint64_t epoch = 0;
   if ( !s_bForkHandlerSet || (getrandom(&epoch, sizeof(epoch), 0) != (ssize_t)sizeof(epoch)) )
   {
      log_softerror_and_alarm("Authenticated link: no random epoch, the mode stays off.");
      return 0;
   }
   memcpy(s_AuthKey, key, RADIO_AUTH_KEY_LENGTH);
   s_AuthEpoch = epoch;
   s_AuthEnabled = 1;
   g_pRadioAuthLink = &s_AuthLink;
   log_line("Authenticated link: on.");
   return 1;
}

int radio_auth_enable_from_pass_phrase(void)
{
   radio_auth_disable();
   int keyLength = 0;
   const char* phrase = gpp(&keyLength);
   if ( !hpp() || (NULL == phrase) )
      return 0;
   // The text up to its first zero: the same on an end that saved the phrase and on one
   // that loaded it back padded to a multiple of 8.
   int textLength = (int)strnlen(phrase, 64);
   uint8_t key[RADIO_AUTH_KEY_LENGTH];
   int ok = radio_auth_derive_key(phrase, textLength, key);
   if ( ok )
      ok = radio_auth_enable_with_key(key, RADIO_AUTH_KEY_LENGTH);
   sodium_memzero(key, sizeof(key));
   return ok;
}

void radio_auth_disable(void)
{
   if ( s_AuthEnabled )
      log_line("Authenticated link: off.");
   s_AuthEnabled = 0;
   g_pRadioAuthLink = NULL;
   sodium_memzero(s_AuthKey, sizeof(s_AuthKey));
   s_AuthEpoch = 0;
   _auth_forget_state();
}

int radio_auth_is_enabled(void)
{
   return s_AuthEnabled;
}

void radio_auth_get_counters(t_radio_auth_counters* out)
{
   if ( NULL != out )
      *out = s_AuthCounters;
}

static int _auth_seal_with(uint8_t* out, int sealedLength, uint32_t generation)
{
   uint32_t index = load_le32(out + 6);
   _auth_put_le64(out + AUTH_EPOCH_AT, s_AuthEpoch);
   store_le32(out + AUTH_GENERATION_AT, generation);
   uint8_t nonce[crypto_aead_xchacha20poly1305_ietf_NPUBBYTES];
   _auth_nonce(nonce, s_AuthEpoch, generation, index);
   const int payloadLength = sealedLength - AUTH_PAYLOAD_AT - AUTH_TAG;
   crypto_aead_xchacha20poly1305_ietf_encrypt_detached(out + AUTH_PAYLOAD_AT, out + sealedLength - AUTH_TAG, NULL,
                                                       out + AUTH_PAYLOAD_AT, (unsigned long long)payloadLength,
                                                       out + 4, AUTH_HEADER - 4, NULL, nonce, s_AuthKey);
   store_le32(out, base_compute_crc32(out + 4, sealedLength - 4) ^ RADIO_AUTH_CRC_MARK);
   return sealedLength;
}

// A packet whose index did not advance: when it is one of the stream's last packets sealed
// again unchanged, the trial seal under the current generation gives that packet's tag, and
// out holds the same bytes as before (1). Otherwise 0 with out's payload plain again: the
// trial is never sent.
static int _auth_reseal_same(const t_auth_sender_stream* pStream, uint8_t* out, int sealedLength, const uint8_t* packet,
                             int totalLength)
{
   const uint32_t index = load_le32(out + 6);
   for ( int k = 0; k < pStream->recentCount; k++ )
   {
      const t_auth_sealed* pEntry = &pStream->recent[k];
      if ( pEntry->index != index )
         continue;
      _auth_seal_with(out, sealedLength, pStream->generation);
      if ( 0 == sodium_memcmp(out + sealedLength - AUTH_TAG, pEntry->tag, AUTH_TAG) )
         return 1;
      memcpy(out + AUTH_PAYLOAD_AT, packet + AUTH_HEADER, totalLength - AUTH_HEADER);
      return 0;
   }
   return 0;
}

int radio_auth_seal_packet(uint8_t* out, const uint8_t* packet, int totalLength, uint8_t addFlags)
{
   if ( !s_AuthEnabled || (NULL == out) || (NULL == packet) || (totalLength < AUTH_HEADER) )
      return 0;
   const int sealedLength = totalLength + RADIO_AUTH_PACKET_OVERHEAD;
   if ( sealedLength > 0xFFFF )
      return 0;

   memcpy(out, packet, AUTH_HEADER);
   out[4] |= addFlags;
   store_le16(out + 12, (uint16_t)sealedLength);
   memcpy(out + AUTH_PAYLOAD_AT, packet + AUTH_HEADER, totalLength - AUTH_HEADER);

   uint32_t index = load_le32(out + 6);
   t_auth_sender_stream* pStream = &s_AuthSender[index >> 24];
   if ( NULL == pStream->recent )
   {
      pStream->recent = (t_auth_sealed*)calloc(AUTH_SENDER_RECENT, sizeof(t_auth_sealed));
      if ( NULL == pStream->recent )
         return 0;
   }
   if ( pStream->used && ((int32_t)(index - pStream->highest) <= 0) )
   {
      // The index did not advance: the same bytes again, or the next generation.
      if ( _auth_reseal_same(pStream, out, sealedLength, packet, totalLength) )
      {
         s_AuthCounters.sealed++;
         return sealedLength;
      }
      if ( 0xFFFFFFFFu == pStream->generation )
      {
         // Four billion restarts of one stream: a new epoch keeps the nonces unique.
         uint64_t epoch = 0;
         if ( getrandom(&epoch, sizeof(epoch), 0) != (ssize_t)sizeof(epoch) )
            return 0;
         s_AuthEpoch = epoch;
         t_auth_sealed* recent = pStream->recent;
         pStream->recent = NULL;
         _auth_forget_sender();
         pStream->recent = recent;
      }
      else
         pStream->generation++;
      pStream->recentCount = 0;
      pStream->recentNext = 0;
      s_AuthCounters.senderRekeys++;
   }
   pStream->used = 1;
   pStream->highest = index;
   _auth_seal_with(out, sealedLength, pStream->generation);
   t_auth_sealed* pEntry = &pStream->recent[pStream->recentNext];
   pEntry->index = index;
   memcpy(pEntry->tag, out + sealedLength - AUTH_TAG, AUTH_TAG);
   pStream->recentNext = (uint8_t)((pStream->recentNext + 1) % AUTH_SENDER_RECENT);
   if ( pStream->recentCount < AUTH_SENDER_RECENT )
      pStream->recentCount++;
   s_AuthCounters.sealed++;
   return sealedLength;
}

// Decides whether an authentic packet (epoch, generation, index) is fresh for the stream's
// windows, without changing them. Returns the window to record it in (possibly one to be
// started), -2 for a packet already taken, or -1 to refuse it otherwise.
static int _auth_window_pick(t_auth_stream_windows* pW, uint64_t epoch, uint32_t generation, uint32_t index,
                             uint32_t nowMs)
{
   int found = -1;
   for ( int k = 0; k < AUTH_EPOCHS_PER_STREAM; k++ )
   {
      if ( pW->windows[k].used && (pW->windows[k].epoch == epoch) )
         found = k;
   }
   if ( found >= 0 )
   {
      const t_auth_window* w = &pW->windows[found];
      if ( generation < w->generation )
         return -1;
      if ( generation == w->generation )
      {
         uint32_t back = w->highest - index;
         if ( (int32_t)(index - w->highest) <= 0 )
         {
            if ( back >= RADIO_AUTH_REPLAY_WINDOW )
               return -1;
            if ( w->seen[back / 64] & (1ULL << (back % 64)) )
               return -2;
         }
      }
   }
   // A packet of another epoch than the current one is a replayed older session or a
   // restarted sender; only the latter may take over, once the current epoch went quiet.
   if ( (pW->current >= 0) && (found != pW->current) &&
        (nowMs - pW->windows[pW->current].lastAcceptMs < RADIO_AUTH_EPOCH_HOLD_MS) )
      return -1;
   if ( found >= 0 )
      return found;
   int slot = -1;
   for ( int k = 0; k < AUTH_EPOCHS_PER_STREAM; k++ )
   {
      if ( !pW->windows[k].used )
         return k;
      if ( (k != pW->current) && ((slot < 0) || (pW->windows[k].lastUse < pW->windows[slot].lastUse)) )
         slot = k;
   }
   return slot;
}

static void _auth_window_record(t_auth_stream_windows* pW, int k, uint64_t epoch, uint32_t generation, uint32_t index,
                                uint32_t nowMs)
{
   t_auth_window* w = &pW->windows[k];
   if ( !w->used || (w->epoch != epoch) || (generation != w->generation) )
   {
      memset(w, 0, sizeof(*w));
      w->used = 1;
      w->epoch = epoch;
      w->generation = generation;
      w->highest = index;
   }
   if ( (int32_t)(index - w->highest) > 0 )
   {
      uint32_t shift = index - w->highest;
      if ( shift >= RADIO_AUTH_REPLAY_WINDOW )
         memset(w->seen, 0, sizeof(w->seen));
      else
      {
         // Move every bit shift places up: bit k (index highest - k) becomes bit k + shift.
         for ( int word = AUTH_WINDOW_WORDS - 1; word >= 0; word-- )
         {
            uint64_t v = 0;
            int from = word - (int)(shift / 64);
            unsigned bits = shift % 64;
            if ( from >= 0 )
               v = w->seen[from] << bits;
            if ( (bits > 0) && (from - 1 >= 0) )
               v |= w->seen[from - 1] >> (64 - bits);
            w->seen[word] = v;
         }
      }
      w->highest = index;
   }
   uint32_t back = w->highest - index;
   w->seen[back / 64] |= 1ULL << (back % 64);
   w->lastAcceptMs = nowMs;
   w->lastUse = ++pW->useCounter;
   pW->current = k;
}

int radio_auth_open_packet(int interfaceIndex, uint8_t* packet, int length)
{
   if ( !s_AuthEnabled || (NULL == packet) || (length < AUTH_HEADER) )
      return 0;
   const int sealedLength = load_le16(packet + 12);
   if ( (sealedLength > length) || (sealedLength < RADIO_AUTH_MIN_PACKET) ||
        (load_le32(packet) != (base_compute_crc32(packet + 4, sealedLength - 4) ^ RADIO_AUTH_CRC_MARK)) )
   {
      s_AuthCounters.refusedPlain++;
      return 0;
   }

   const uint32_t index = load_le32(packet + 6);
   const uint64_t epoch = _auth_le64(packet + AUTH_EPOCH_AT);
   const uint32_t generation = load_le32(packet + AUTH_GENERATION_AT);
   uint8_t nonce[crypto_aead_xchacha20poly1305_ietf_NPUBBYTES];
   _auth_nonce(nonce, epoch, generation, index);
   const int payloadLength = sealedLength - AUTH_PAYLOAD_AT - AUTH_TAG;

   const int iface =
      ((interfaceIndex >= 0) && (interfaceIndex < AUTH_INTERFACES - 1)) ? interfaceIndex : AUTH_INTERFACES - 1;
   // libsodium verifies the tag before it deciphers; on failure the payload is zeroed.
   if ( 0 != crypto_aead_xchacha20poly1305_ietf_decrypt_detached(
                packet + AUTH_PAYLOAD_AT, NULL, packet + AUTH_PAYLOAD_AT, (unsigned long long)payloadLength,
                packet + sealedLength - AUTH_TAG, packet + 4, AUTH_HEADER - 4, nonce, s_AuthKey) )
   {
      s_AuthCounters.refusedForged++;
      return 0;
   }

   // Only an authentic packet may touch the replay windows.
   t_auth_stream_windows* pW = s_AuthWindows[iface][index >> 24];
   const uint32_t nowMs = get_current_timestamp_ms();
   if ( NULL == pW )
   {
      pW = (t_auth_stream_windows*)calloc(1, sizeof(t_auth_stream_windows));
      if ( NULL == pW )
         return 0;
      pW->current = -1;
      s_AuthWindows[iface][index >> 24] = pW;
   }
   int k = _auth_window_pick(pW, epoch, generation, index, nowMs);
   if ( k < 0 )
   {
      s_AuthCounters.refusedReplayed++;
      return (-2 == k) ? RADIO_AUTH_OPEN_REPEAT : 0;
   }
   _auth_window_record(pW, k, epoch, generation, index, nowMs);

   // The plain packet: payload back at byte 24, its own length in the header.
   const int plainLength = sealedLength - RADIO_AUTH_PACKET_OVERHEAD;
   memmove(packet + AUTH_HEADER, packet + AUTH_PAYLOAD_AT, payloadLength);
   store_le16(packet + 12, (uint16_t)plainLength);
   s_AuthCounters.opened++;
   return plainLength;
}
