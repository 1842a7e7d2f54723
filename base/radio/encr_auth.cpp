// Authenticated link: XChaCha20-Poly1305 seal and open of link packets, the sender's nonce
// bookkeeping, the station record that binds packets to the receiving station's current life,
// and the receiver's replay windows. Wire format and rules: docs/authenticated-link.md.
//
//   sealed packet: | crc^MARK | header bytes 4-23 | epoch u64 | generation u32 | station u64 |
//                  | binding u64 | ciphertext of the payload ...                  | tag 16 |
//                  associated data: bytes 4-51 (the header, epoch, generation, station, binding)
//   nonce (24):    | epoch u64 | generation u32 | stream_packet_idx u32 | 8 zero bytes |
// Station record: shared memory segment RADIO_AUTH_STATION_SEGMENT (owner-only), read and
// written by every process of this board that turns the mode on.
#include <zarn/encr.h>

#include <pthread.h>
#include <sodium.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/random.h>

#include <zarn/base.h>
#include <zarn/shared_mem.h>
#include "core/byte_order.h"
#include "radio/encr_auth_internal.h"

#define AUTH_HEADER        24
#define AUTH_EPOCH_AT      24
#define AUTH_GENERATION_AT 32
#define AUTH_STATION_AT    36
#define AUTH_BINDING_AT    44
#define AUTH_PAYLOAD_AT    52
#define AUTH_TAG           crypto_aead_xchacha20poly1305_ietf_ABYTES
#define AUTH_STREAMS       256 // keyed by bits 24-31 of stream_packet_idx
// Replay windows per interface index 0-5; index 6 serves any index outside that range.
#define AUTH_INTERFACES 7
// Sender epochs a stream's receiver remembers; an epoch dropped from them is new again.
#define AUTH_EPOCHS_PER_STREAM 4
// Sender epochs a stream's receiver refuses for good: each one replaced by a sender bound to
// this station's life.
#define AUTH_RETIRED_PER_STREAM 8
#define AUTH_WINDOW_WORDS       (RADIO_AUTH_REPLAY_WINDOW / 64)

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
// Streams whose packets are taken only when bound to this station's current epoch; a setting
// of the program, kept while the mode goes off and on.
static uint8_t s_AuthFreshStreams[AUTH_STREAMS / 8];

// The station record, shared by every process of this board that has the mode on (the segment
// lives until the board restarts). Plain loads and stores: a value read while another process
// writes it is at worst one packet bound to a wrong epoch, which the peer refuses.
typedef struct
{
   uint32_t magic;           // RADIO_AUTH_STATION_MAGIC once a process wrote its epoch
   uint32_t peerConfirmedMs; // time base of the last packet bound to us that carried peerEpoch
   uint64_t stationEpoch;    // this station's current epoch: boot part and life, see below
   uint64_t peerEpoch;       // the peer station's epoch as last learned, 0 before the first
   uint32_t peerConfirmed;   // 1 once a packet bound to us carried peerEpoch
   uint32_t reserved;
} t_auth_station;
static_assert(sizeof(t_auth_station) == RADIO_AUTH_STATION_SEGMENT_SIZE, "station record size");
#define RADIO_AUTH_STATION_MAGIC 0x5A415354u // "TSAZ"

// Without the segment (another account's, or none can be made) the process is a station of its
// own: the binding then lasts as long as the process.
static t_auth_station s_AuthStationPrivate;
static volatile t_auth_station* s_pAuthStation = NULL;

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

// Receiver, per interface and stream: a replay window per sender epoch seen lately, and the
// sender epochs that were replaced by a sender bound to this station.
typedef struct
{
   uint64_t epoch;
   uint64_t binding; // binding of the last packet accepted
   uint64_t station; // station epoch of the last packet accepted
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
   uint64_t retired[AUTH_RETIRED_PER_STREAM]; // 0: free
   int current;                               // window of the epoch the stream is receiving, -1 before the first packet
   uint32_t useCounter;
   uint8_t retiredNext;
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

// A random 64-bit value other than 0 (0 means "none" on the air and in the records).
static int _auth_random64(uint64_t* out)
{
   uint64_t v = 0;
   while ( 0 == v )
   {
      if ( getrandom(&v, sizeof(v), 0) != (ssize_t)sizeof(v) )
         return 0;
   }
   *out = v;
   return 1;
}

// A station epoch is the station's boot part (random, drawn with the record, bits 24-63) and
// its life (bits 0-23, 1 for the first start of the mode, one more at each start after it), so
// that a receiver tells a later program of the same board from an earlier one.
#define AUTH_LIFE_BITS 24
#define AUTH_LIFE_MASK ((1ull << AUTH_LIFE_BITS) - 1)

static inline int _auth_same_boot(uint64_t a, uint64_t b)
{
   return (a >> AUTH_LIFE_BITS) == (b >> AUTH_LIFE_BITS);
}

// Maps the station record and puts this process's new station epoch in it: a start of the mode
// (a program's start, a restart) ends the station's previous life, so that nothing bound to it
// is taken any more; what was learned of the peer stays. bootPart: random, used for a new
// record (or when the lives of this boot ran out).
static void _auth_station_start(uint64_t bootPart)
{
   t_auth_station* pStation =
      (t_auth_station*)open_shared_mem_for_write(RADIO_AUTH_STATION_SEGMENT, RADIO_AUTH_STATION_SEGMENT_SIZE);
   if ( NULL == pStation )
   {
      log_softerror_and_alarm("Authenticated link: no station record, this process binds on its own.");
      memset(&s_AuthStationPrivate, 0, sizeof(s_AuthStationPrivate));
      pStation = &s_AuthStationPrivate;
   }
   else if ( RADIO_AUTH_STATION_MAGIC != pStation->magic )
      memset(pStation, 0, sizeof(*pStation));
   // The peer was bound to the life that ends here; until it is bound to the new one, what it
   // sends unbound may tell its epoch again (both ends restarting at once need that).
   pStation->peerConfirmed = 0;
   uint64_t life = (pStation->stationEpoch & AUTH_LIFE_MASK) + 1;
   uint64_t boot = pStation->stationEpoch >> AUTH_LIFE_BITS;
   if ( (0 == pStation->stationEpoch) || (life > AUTH_LIFE_MASK) )
   {
      boot = bootPart >> AUTH_LIFE_BITS;
      life = 1;
   }
   pStation->stationEpoch = (boot << AUTH_LIFE_BITS) | life;
   pStation->magic = RADIO_AUTH_STATION_MAGIC;
   s_pAuthStation = pStation;
}

static void _auth_station_stop()
{
   if ( (NULL != s_pAuthStation) && (&s_AuthStationPrivate != s_pAuthStation) )
      munmap((void*)s_pAuthStation, RADIO_AUTH_STATION_SEGMENT_SIZE);
   s_pAuthStation = NULL;
}

int radio_auth_set_fresh_stream(int stream, int fresh)
{
   if ( (stream < 0) || (stream >= AUTH_STREAMS) )
      return 0;
   if ( fresh )
      s_AuthFreshStreams[stream / 8] |= (uint8_t)(1u << (stream % 8));
   else
      s_AuthFreshStreams[stream / 8] &= (uint8_t) ~(1u << (stream % 8));
   return 1;
}

int radio_auth_is_fresh_stream(int stream)
{
   if ( (stream < 0) || (stream >= AUTH_STREAMS) )
      return 0;
   return (s_AuthFreshStreams[stream / 8] >> (stream % 8)) & 1;
}

uint64_t radio_auth_get_station_epoch(void)
{
   return (s_AuthEnabled && (NULL != s_pAuthStation)) ? s_pAuthStation->stationEpoch : 0;
}

// A child forked with the mode on would go on from its parent's epoch and generations and so
// seal other packets under the nonces its parent uses next. It takes an epoch of its own;
// without one its mode goes off.
static void _auth_after_fork_in_child(void)
{
   if ( !s_AuthEnabled )
      return;
   uint64_t epoch = 0;
   if ( !_auth_random64(&epoch) )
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
   uint64_t epoch = 0, bootPart = 0;
   if ( !s_bForkHandlerSet || !_auth_random64(&epoch) || !_auth_random64(&bootPart) )
   {
      log_softerror_and_alarm("Authenticated link: no random epoch, the mode stays off.");
      return 0;
   }
   memcpy(s_AuthKey, key, RADIO_AUTH_KEY_LENGTH);
   s_AuthEpoch = epoch;
   _auth_station_start(bootPart);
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
   _auth_station_stop();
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

// Seals out in place: the sender's epoch and generation, this station's epoch and the peer's it
// is bound to (one read of the station record), then the payload and the tag.
static int _auth_seal_with(uint8_t* out, int sealedLength, uint32_t generation)
{
   uint32_t index = load_le32(out + 6);
   _auth_put_le64(out + AUTH_EPOCH_AT, s_AuthEpoch);
   store_le32(out + AUTH_GENERATION_AT, generation);
   _auth_put_le64(out + AUTH_STATION_AT, s_pAuthStation->stationEpoch);
   _auth_put_le64(out + AUTH_BINDING_AT, s_pAuthStation->peerEpoch);
   uint8_t nonce[crypto_aead_xchacha20poly1305_ietf_NPUBBYTES];
   _auth_nonce(nonce, s_AuthEpoch, generation, index);
   const int payloadLength = sealedLength - AUTH_PAYLOAD_AT - AUTH_TAG;
   crypto_aead_xchacha20poly1305_ietf_encrypt_detached(out + AUTH_PAYLOAD_AT, out + sealedLength - AUTH_TAG, NULL,
                                                       out + AUTH_PAYLOAD_AT, (unsigned long long)payloadLength,
                                                       out + 4, AUTH_PAYLOAD_AT - 4, NULL, nonce, s_AuthKey);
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
         if ( !_auth_random64(&epoch) )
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

// Decides whether an authentic packet (epoch, generation, index, from station) is new for the
// stream's windows, without changing them. bound: the packet is bound to this station's current
// epoch. Returns the window to record it in (possibly one to be started; *retire: the current
// epoch is to be retired), -2 for a packet already taken, or -1 to refuse it otherwise.
static int _auth_window_pick(const t_auth_stream_windows* pW, uint64_t epoch, uint32_t generation, uint32_t index,
                             uint64_t station, int bound, uint64_t stationEpoch, uint32_t nowMs, int* retire)
{
   for ( int r = 0; r < AUTH_RETIRED_PER_STREAM; r++ )
   {
      if ( pW->retired[r] == epoch )
         return -1;
   }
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
   // restarted sender. A later life of the current sender's station (a restarted program of
   // that board) takes over at once and an earlier one never; one bound to this station's life
   // takes over at once from a current epoch that is not; anything else only once the current
   // epoch went quiet. The first two retire the epoch they replace.
   *retire = 0;
   if ( (pW->current >= 0) && (found != pW->current) )
   {
      const t_auth_window* pCurrent = &pW->windows[pW->current];
      if ( _auth_same_boot(station, pCurrent->station) && (station != pCurrent->station) )
      {
         if ( (station & AUTH_LIFE_MASK) < (pCurrent->station & AUTH_LIFE_MASK) )
            return -1;
         *retire = 1;
      }
      else if ( bound && (pCurrent->binding != stationEpoch) )
         *retire = 1;
      else if ( nowMs - pCurrent->lastAcceptMs < RADIO_AUTH_EPOCH_HOLD_MS )
         return -1;
   }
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
                                uint64_t station, uint64_t binding, int retire, uint32_t nowMs)
{
   // An epoch replaced at once (by a later program of its board, or by a sender bound to this
   // station's life) is retired: whatever else of it comes later is a recording.
   if ( retire && (pW->current >= 0) && (pW->current != k) && (pW->windows[pW->current].epoch != epoch) )
   {
      pW->retired[pW->retiredNext] = pW->windows[pW->current].epoch;
      pW->retiredNext = (uint8_t)((pW->retiredNext + 1) % AUTH_RETIRED_PER_STREAM);
   }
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
   w->binding = binding;
   w->station = station;
   w->lastAcceptMs = nowMs;
   w->lastUse = ++pW->useCounter;
   pW->current = k;
}

// What an authentic packet that passed the windows tells of the peer station's epoch, which
// this station's packets are then bound to. A packet bound to us proves its station epoch
// current and always sets it; an unbound one (the peer has not heard this life yet) sets it
// only while no bound packet confirmed the one we have for RADIO_AUTH_EPOCH_HOLD_MS, so that
// replayed recordings of an older peer life cannot move a binding that works.
static void _auth_learn_peer(uint64_t station, int bound, uint32_t nowMs)
{
   volatile t_auth_station* pStation = s_pAuthStation;
   if ( station == pStation->stationEpoch )
      return; // our own station's packet, heard on another adapter
   if ( bound )
   {
      if ( station != pStation->peerEpoch )
         pStation->peerEpoch = station;
      pStation->peerConfirmedMs = nowMs;
      pStation->peerConfirmed = 1;
      return;
   }
   if ( (station == pStation->peerEpoch) ||
        (pStation->peerConfirmed && (nowMs - pStation->peerConfirmedMs < RADIO_AUTH_EPOCH_HOLD_MS)) )
      return;
   pStation->peerEpoch = station;
   pStation->peerConfirmed = 0;
}

int radio_auth_open_packet(int interfaceIndex, uint8_t* packet, int length)
{
   if ( !s_AuthEnabled || (NULL == packet) || (length < AUTH_HEADER) )
      return 0;
   const int sealedLength = load_le16(packet + 12);
   // One CRC tells the seal's mark, the earlier format's mark, or neither (plain or damaged).
   uint32_t mark = 0;
   if ( (sealedLength >= 8) && (sealedLength <= length) )
      mark = load_le32(packet) ^ base_compute_crc32(packet + 4, sealedLength - 4);
   if ( (RADIO_AUTH_CRC_MARK != mark) || (sealedLength < RADIO_AUTH_MIN_PACKET) )
   {
      if ( RADIO_AUTH_CRC_MARK_EARLIER == mark )
         s_AuthCounters.refusedOtherFormat++;
      else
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
                packet + sealedLength - AUTH_TAG, packet + 4, AUTH_PAYLOAD_AT - 4, nonce, s_AuthKey) )
   {
      s_AuthCounters.refusedForged++;
      return 0;
   }

   // Only an authentic packet may touch the replay windows and the station record.
   const uint64_t station = _auth_le64(packet + AUTH_STATION_AT);
   const uint64_t binding = _auth_le64(packet + AUTH_BINDING_AT);
   const uint64_t stationEpoch = s_pAuthStation->stationEpoch;
   const int bound = (binding == stationEpoch);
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
   int retire = 0;
   int k = _auth_window_pick(pW, epoch, generation, index, station, bound, stationEpoch, nowMs, &retire);
   if ( k >= 0 )
      _auth_learn_peer(station, bound, nowMs);
   if ( (k < 0) || (!bound && radio_auth_is_fresh_stream((int)(index >> 24))) )
   {
      // A repeat, a stale sender, or a stream that needs freshness getting a packet not bound
      // to this station's life: a recording, or a peer that has not heard this life yet.
      s_AuthCounters.refusedReplayed++;
      return (-2 == k) ? RADIO_AUTH_OPEN_REPEAT : 0;
   }
   _auth_window_record(pW, k, epoch, generation, index, station, binding, retire, nowMs);

   // The plain packet: payload back at byte 24, its own length in the header, and nothing of
   // the seal left behind it.
   const int plainLength = sealedLength - RADIO_AUTH_PACKET_OVERHEAD;
   memmove(packet + AUTH_HEADER, packet + AUTH_PAYLOAD_AT, payloadLength);
   memset(packet + plainLength, 0, RADIO_AUTH_PACKET_OVERHEAD);
   store_le16(packet + 12, (uint16_t)plainLength);
   s_AuthCounters.opened++;
   return plainLength;
}
