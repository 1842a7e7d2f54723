// Shared-memory status blocks: the catalogue of POSIX shared memory segments (fixed names
// under /dev/shm, fixed sizes) through which programs publish live state, the layer that
// creates, maps and unmaps them, and the receive statistics with their periodic update,
// the link statistics reset image and the router packet history slots.
// Segments are never unlinked; one writer each, readers without locks. Single-threaded.
// Contract: no function here blocks beyond its system calls or sleeps; a mapping returned belongs
// to the caller until it passes it to the matching close (the segment itself outlives every
// process); the statistics functions only write the caller's records.
#pragma once

#include <assert.h> // static_assert in C11
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------------------------------
// Segment names and sizes (bytes). Two names have no leading "/".

#define SHARED_MEM_PROCESS_STATS_SIZE 56 // name chosen by each program

#define SHARED_MEM_RX_PORT_STATS_NAME                "/SYSTEM_SHARED_MEM_STATION_RX_STATS"
#define SHARED_MEM_RX_PORT_STATS_SIZE                2214
#define SHARED_MEM_LINKS_STATS_NAME                  "/SYSTEM_SHARED_MEM_STATION_LINKS_STATS"
#define SHARED_MEM_LINKS_STATS_SIZE                  62
#define SHARED_MEM_VIDEO_DECODE_STATS_NAME           "/SYSTEM_SHARED_MEM_STATION_VIDEO_DECODE_STATS"
#define SHARED_MEM_VIDEO_DECODE_STATS_SIZE           69
#define SHARED_MEM_VIDEO_DECODE_STATS_HISTORY_NAME   "/SYSTEM_SHARED_MEM_STATION_VIDEO_DECODE_STATS_HISTORY"
#define SHARED_MEM_VIDEO_DECODE_STATS_HISTORY_SIZE   1303
#define SHARED_MEM_ROUTER_PACKETS_STATS_HISTORY_NAME "/SYSTEM_SHARED_MEM_STATION_ROUTER_PACKETS_STATS_HISTORY"
#define SHARED_MEM_ROUTER_PACKETS_STATS_HISTORY_SIZE 4004
#define SHARED_MEM_VIDEO_RETRANSMISSIONS_STATS_NAME  "/SYSTEM_SHARED_MEM_STATION_VIDEO_RETRANMISSIONS_STATS"
#define SHARED_MEM_VIDEO_RETRANSMISSIONS_STATS_SIZE  1025
#define SHARED_MEM_ZARN_TELEMETRY_NAME               "/SYSTEM_SHARED_MEM_ZARN_TELEMETRY"
#define SHARED_MEM_ZARN_TELEMETRY_SIZE               65
#define SHARED_MEM_FC_TELEMETRY_NAME                 "/SYSTEM_SHARED_MEM_FC_TELEMETRY"
#define SHARED_MEM_FC_TELEMETRY_SIZE                 84
#define SHARED_MEM_FC_EXTRA_TELEMETRY_NAME           "/SYSTEM_SHARED_MEM_FC_EXTRA_TELEMETRY"
#define SHARED_MEM_FC_EXTRA_TELEMETRY_SIZE           102
#define SHARED_MEM_FC_RC_CHANNELS_NAME               "/SYSTEM_SHARED_MEM_FC_RC_CHANNELS"
#define SHARED_MEM_FC_RC_CHANNELS_SIZE               28
#define SHARED_MEM_RC_DOWNSTREAM_INFO_NAME           "R_SHARED_MEM_VEHICLE_RC_DOWNLOAD_INFO"
#define SHARED_MEM_RC_DOWNSTREAM_INFO_SIZE           101
#define SHARED_MEM_RC_UPSTREAM_FRAME_NAME            "R_SHARED_MEM_RC_UPSTREAM_FRAME"
#define SHARED_MEM_RC_UPSTREAM_FRAME_SIZE            29

// ---------------------------------------------------------------------------------------
// Receive statistics "/SYSTEM_SHARED_MEM_STATION_RX_STATS": a 72-byte header and one
// 357-byte entry per radio interface (entry i = radio interface index i). Times are
// milliseconds of the system time base. A stream is bits 24-31 of stream_packet_idx.

#define RX_PORT_STATS_INTERFACES      6
#define RX_PORT_STATS_STREAMS         4
#define RX_PORT_STATS_HISTORY_SLOTS   25
#define RX_PORT_STATS_NO_PACKET_INDEX 0xFFFFFFFFu

typedef struct __attribute__((packed))
{
   int32_t linkScore;                                        //   0 quality-based score
   uint32_t rxQualityPercent;                                //   4 0-100, last update interval
   int32_t lastDbm;                                          //   8 dBm of the last good packet; -128 none
   uint8_t lastDataRate;                                     //  12 radiotap rate byte (500 kbit/s units)
   uint32_t bitsPerSecondWithHeaders[RX_PORT_STATS_STREAMS]; // 13 bit/s incl. radiotap + 802.11
   uint32_t payloadBitsPerSecond[RX_PORT_STATS_STREAMS];     // 29 bit/s of the packets
   uint32_t goodPacketsPerSecond;                            //  45
   uint32_t goodMinusBadPacketsPerSecond;                    //  49
   uint32_t lastIntervalGood;                                //  53
   uint32_t lastIntervalLost;                                //  57
   uint32_t lastIntervalBad;                                 //  61
   uint32_t lastIntervalMaxLostRun;                          //  65
   uint32_t lastPacketIndex[RX_PORT_STATS_STREAMS];          //  69 0xFFFFFFFF = none yet
   uint32_t streamLastTime[RX_PORT_STATS_STREAMS];           //  85 kept by the receiving program
   uint32_t totalGoodPackets;                                // 101 since reset
   uint32_t totalLostPackets;                                // 105 since reset, modulo 2^32
   uint32_t totalShortPackets;                               // 109 too short or truncated
   uint32_t totalCrcFailedPackets;                           // 113
   uint32_t totalDuplicatePackets;                           // 117 repeats of the last good index of a stream
   uint32_t totalReceivedPackets;                            // 121 good packets and duplicates
   uint32_t reserved2;                                       // 125
   uint32_t reserved3[2];                                    // 129
   uint32_t extraSumPerMs;                                   // 137 intervalExtraSum / ms
   uint32_t auxSumPerMs;                                     // 141 intervalAuxSum / ms
   uint16_t historyGood[RX_PORT_STATS_HISTORY_SLOTS];        // 145 per update interval, slot 0 newest
   uint16_t historyLost[RX_PORT_STATS_HISTORY_SLOTS];        // 195
   uint16_t historyBad[RX_PORT_STATS_HISTORY_SLOTS];         // 245
   uint16_t historyMax[3];                                   // 295 max of good, lost, bad histories
   uint32_t intervalBytesWithHeaders[RX_PORT_STATS_STREAMS]; // 301 accumulator (packet + radio headers)
   uint32_t intervalPayloadBytes[RX_PORT_STATS_STREAMS];     // 317 accumulator (packet bytes)
   uint32_t intervalGood;                                    // 333 accumulator
   uint32_t intervalLost;                                    // 337 accumulator
   uint32_t intervalBad;                                     // 341 accumulator: short, truncated, CRC-failed
   uint32_t intervalMaxLostRun;                              // 345 accumulator: largest single gap
   uint32_t intervalExtraSum;                                // 349 kept by the receiving program
   uint32_t intervalAuxSum;                                  // 353 sum of aux_value of good packets
} t_rx_interface_stats;

typedef struct __attribute__((packed))
{
   uint32_t interfacesCount;                                  //  0 entries in use (an update caps it at 6)
   uint32_t updateIntervalMs;                                 //  4 minimum time between updates (200)
   uint32_t rateIntervalMs;                                   //  8 time between bit-rate computations (500)
   uint32_t lastRateComputeTime;                              // 12
   uint32_t lastUpdateTime;                                   // 16
   uint32_t streamLastTime[RX_PORT_STATS_STREAMS];            // 20 largest of the entries, never decreasing
   uint8_t streamMaxDataRate[RX_PORT_STATS_STREAMS];          // 36 highest lastDataRate (500 kbit/s units)
   uint32_t streamMaxBitsWithHeaders[RX_PORT_STATS_STREAMS];  // 40 highest bitsPerSecondWithHeaders, bit/s
   uint32_t streamMaxPayloadBits[RX_PORT_STATS_STREAMS];      // 56 highest payloadBitsPerSecond, bit/s
   t_rx_interface_stats interfaces[RX_PORT_STATS_INTERFACES]; // 72 + 357 x i
} t_shared_mem_rx_port_stats;

static_assert(sizeof(t_rx_interface_stats) == 357, "receive interface entry is 357 bytes");
static_assert(sizeof(t_shared_mem_rx_port_stats) == SHARED_MEM_RX_PORT_STATS_SIZE, "receive statistics are 2214 bytes");
static_assert(offsetof(t_rx_interface_stats, lastPacketIndex) == 69, "lastPacketIndex offset");
static_assert(offsetof(t_rx_interface_stats, totalGoodPackets) == 101, "totalGoodPackets offset");
static_assert(offsetof(t_rx_interface_stats, totalDuplicatePackets) == 117, "totalDuplicatePackets offset");
static_assert(offsetof(t_rx_interface_stats, extraSumPerMs) == 137, "extraSumPerMs offset");
static_assert(offsetof(t_rx_interface_stats, historyMax) == 295, "historyMax offset");
static_assert(offsetof(t_rx_interface_stats, intervalBytesWithHeaders) == 301, "accumulators offset");
static_assert(offsetof(t_rx_interface_stats, intervalAuxSum) == 353, "intervalAuxSum offset");
static_assert(offsetof(t_shared_mem_rx_port_stats, streamMaxDataRate) == 36, "streamMaxDataRate offset");
static_assert(offsetof(t_shared_mem_rx_port_stats, interfaces) == 72, "interface entries offset");

// ---------------------------------------------------------------------------------------
// Router packet history "/SYSTEM_SHARED_MEM_STATION_ROUTER_PACKETS_STATS_HISTORY".
#define ROUTER_HISTORY_SLOTS 1000

typedef struct __attribute__((packed))
{
   uint16_t rxSlots[ROUTER_HISTORY_SLOTS]; //    0 saturating counters + rate index per slot
   uint16_t txSlots[ROUTER_HISTORY_SLOTS]; // 2000
   uint32_t currentSlot;                   // 4000 0-999
} t_shared_mem_router_packets_stats_history;

static_assert(sizeof(t_shared_mem_router_packets_stats_history) == SHARED_MEM_ROUTER_PACKETS_STATS_HISTORY_SIZE,
              "router packet history is 4004 bytes");
static_assert(offsetof(t_shared_mem_router_packets_stats_history, currentSlot) == 4000, "currentSlot offset");

// ---------------------------------------------------------------------------------------
// Remote-control input block published by the I2C remote-control input reader (no segment
// of its own here; the RC value computation reads it). Channel values are little-endian
// and unaligned.
#define I2C_CONTROLLER_RC_IN_MAX_CHANNELS 16
#define I2C_CONTROLLER_RC_IN_FLAG_VALID   0x01

typedef struct __attribute__((packed))
{
   uint8_t flags;                                        // 0 bit 0: the block holds valid channel values
   uint8_t reserved[5];                                  // 1 kept by the reader
   uint8_t channelsCount;                                // 6 channels in the block
   uint16_t channels[I2C_CONTROLLER_RC_IN_MAX_CHANNELS]; // 7 one value per channel
} t_shared_mem_i2c_controller_rc_in;

static_assert(offsetof(t_shared_mem_i2c_controller_rc_in, channelsCount) == 6, "channelsCount offset");
static_assert(offsetof(t_shared_mem_i2c_controller_rc_in, channels) == 7, "channels offset");
static_assert(sizeof(t_shared_mem_i2c_controller_rc_in) == 39, "I2C RC input block is 39 bytes");

// ---------------------------------------------------------------------------------------
// Opening and closing. A handle is the mapping's address, or null on failure (logged as a
// soft error): a null name or a size of 0 or less, a segment that cannot be opened, one that
// is not trusted, or one smaller than its layout. Read-only opens never create; read-write
// opens create the segment with mode 0600, or take an existing one of this account and keep
// its content. Close unmaps the segment's size; a null handle does nothing.
// Trusted: a writer's segment must be its own and closed to every other account (another
// account could read it, write it, or cut it short under the mapping); a writer running as
// root that finds any other segment under the name removes it and creates its own (logged), so
// no account can keep root's writers from their segments by creating the name first. A reader
// takes segments that no account but the owner can write, of its own account or root's; a
// reader running as root also those of the install directory's owner (the current directory's,
// the account the system may run as).

void* open_shared_mem(const char* name, int size, int readOnly);
void* open_shared_mem_for_write(const char* name, int size);
void* open_shared_mem_for_read(const char* name, int size);

uint8_t* shared_mem_process_stats_open_read(const char* name);
uint8_t* shared_mem_process_stats_open_write(const char* name); // zero-filled after opening
void shared_mem_process_stats_close(const char* name, uint8_t* handle);

// The same trusted open for a reader that goes on checking the segment (a viewer that runs for
// long): the checks and the mapping are made on one descriptor, which stays open for fstat, so
// what is read is the segment that was checked. Returns 1 with mapping (size bytes), fd and
// fileSize set; 0 with mapping null, fd -1 and error: the errno of the open (ENOENT: no
// segment), EPERM (not trusted, above), EMSGSIZE (smaller than size; fileSize is its size), or
// the errno of the mapping. Logs as open_shared_mem does. The caller closes with
// shared_mem_segment_close.
typedef struct
{
   void* mapping;
   int fd;
   long long fileSize; // when it was checked; -1 when it could not be opened
   int error;
} t_shared_mem_segment;

int shared_mem_segment_open(const char* name, int size, int readOnly, t_shared_mem_segment* segment);
void shared_mem_segment_close(t_shared_mem_segment* segment, int size); // null mapping: only the fd

t_shared_mem_rx_port_stats* shared_mem_rx_port_stats_open(int readOnly); // no reset on write-open
void shared_mem_rx_port_stats_close(t_shared_mem_rx_port_stats* handle);

uint8_t* shared_mem_links_stats_open_write(void); // writes the reset image after opening
uint8_t* shared_mem_links_stats_open_read(void);
void shared_mem_links_stats_close(uint8_t* handle);

uint8_t* shared_mem_video_decode_stats_open(int readOnly);
void shared_mem_video_decode_stats_close(uint8_t* handle);
uint8_t* shared_mem_video_decode_stats_history_open(int readOnly);
void shared_mem_video_decode_stats_history_close(uint8_t* handle);

t_shared_mem_router_packets_stats_history* shared_mem_router_packets_stats_history_open_read(void);
t_shared_mem_router_packets_stats_history* shared_mem_router_packets_stats_history_open_write(void);
void shared_mem_router_packets_stats_history_close(t_shared_mem_router_packets_stats_history* handle);

uint8_t* shared_mem_video_retransmissions_stats_open_for_read(void);
uint8_t* shared_mem_video_retransmissions_stats_open_for_write(void);
void shared_mem_video_retransmissions_stats_close(uint8_t* handle);

// Holds a t_packet_header_zarn_telemetry_extended (65 bytes).
uint8_t* shared_mem_zarn_telemetry_open_for_write(void);
uint8_t* shared_mem_zarn_telemetry_open_for_read(void);
void shared_mem_zarn_telemetry_close(uint8_t* handle);

uint8_t* shared_mem_fc_telemetry_open(int readOnly);
void shared_mem_fc_telemetry_close(uint8_t* handle);
uint8_t* shared_mem_fc_extra_telemetry_open(int readOnly);
void shared_mem_fc_extra_telemetry_close(uint8_t* handle);

uint8_t* shared_mem_fc_rc_channels_open_for_read(void);
uint8_t* shared_mem_fc_rc_channels_open_for_write(void);
void shared_mem_fc_rc_channels_close(uint8_t* handle);

uint8_t* shared_mem_rc_downstream_info_open_read(void);
uint8_t* shared_mem_rc_downstream_info_open_write(void);
void shared_mem_rc_downstream_info_close(uint8_t* handle);

uint8_t* shared_mem_rc_upstream_frame_open_read(void);
uint8_t* shared_mem_rc_upstream_frame_open_write(void);
void shared_mem_rc_upstream_frame_close(uint8_t* handle);

// ---------------------------------------------------------------------------------------
// Statistics.

// Header to its reset values (times = now), all 6 entries to zero with lastDbm -128 and
// lastPacketIndex 0xFFFFFFFF. Null does nothing.
void shared_mem_rx_port_stats_reset(t_shared_mem_rx_port_stats* stats);

// Turns the interval accumulators into rates, quality, score, histories and per-stream
// maxima, at most every updateIntervalMs. 1 when an update was made; 0 for null stats,
// interfacesCount 0, or less than updateIntervalMs since the last update.
int shared_mem_update_rx_port_stats(t_shared_mem_rx_port_stats* stats, uint32_t nowMs, int skipHistory);

// Writes the 62-byte link statistics reset image. Null does nothing.
void shared_mem_links_stats_reset(uint8_t* segment);

// Router history: steps currentSlot forward to slotIndex (0-999, clearing each slot stepped
// onto in both tables), then counts into rxSlots[slotIndex]:
//   bits 0-2 count3, 3-5 count4, 6 flag7, 7-8 count5, 9-10 count6, 11-12 count8,
//   13-15 rate index of dataRate9 (only with count4 > 0). Counters saturate.
// A null history or a slot index outside 0-999 does nothing.
void add_detailed_history_rx_packets(t_shared_mem_router_packets_stats_history* history, int slotIndex, int count3,
                                     int count4, int count5, int count6, int flag7, int count8, int dataRate9);
// The same slot stepping, then counts into txSlots[slotIndex]:
//   bits 0-2 count3, 3-5 count4, 6-7 count5, 8-10 count6, 11-12 count7,
//   13-15 rate index of dataRate8 (only with count3 > 0).
void add_detailed_history_tx_packets(t_shared_mem_router_packets_stats_history* history, int slotIndex, int count3,
                                     int count4, int count5, int count6, int count7, int dataRate8);

#ifdef __cplusplus
} // extern "C"
#endif
