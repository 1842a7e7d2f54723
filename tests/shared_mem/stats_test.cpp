// Receive statistics arithmetic, link statistics image and router history slots, on
// records in ordinary memory.
#include <zarn/shared_mem.h>

#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <vector>

namespace {

// Checks receive statistics, the link statistics image and the router history slots by calling the
// library functions directly on heap or stack records. The receive tests load interval counters
// into a prepared record, call the update with a chosen time instead of a real clock, then read
// the derived fields back. The history tests add packets to numbered slots and compare the packed
// bits of each slot. Each fixture test starts from a newly prepared record, and table-driven tests
// call SetUp again for each case so that nothing carries over.
class RxStats : public ::testing::Test
{
protected:
   // Both timestamps are set to kStart after the reset, so an update at kStart + 200 is exactly
   // due and a rate computation at kStart + 500 likewise.
   void SetUp() override
   {
      stats_.reset(new t_shared_mem_rx_port_stats);
      memset(stats_.get(), 0, sizeof(*stats_));
      shared_mem_rx_port_stats_reset(stats_.get());
      s()->interfacesCount = 1;
      s()->lastUpdateTime = kStart;
      s()->lastRateComputeTime = kStart;
   }
   t_shared_mem_rx_port_stats* s() { return stats_.get(); }
   t_rx_interface_stats* e(int i) { return &stats_->interfaces[i]; }

   // Large enough that kStart - 5000 stays positive in unsigned arithmetic. Checks use it only
   // inside expressions such as kStart + 200: EXPECT_EQ takes references, and the bare constant
   // has no definition outside the class to bind to.
   static const uint32_t kStart = 100000;
   std::unique_ptr<t_shared_mem_rx_port_stats> stats_;
};

TEST_F(RxStats, ResetWritesTheResetValues)
{
   // A non-zero fill exposes fields the reset leaves untouched; after the zeroing in SetUp they
   // would look correct.
   memset(s(), 0xAB, sizeof(*s()));
   shared_mem_rx_port_stats_reset(s());
   EXPECT_EQ(0u, s()->interfacesCount);
   EXPECT_EQ(200u, s()->updateIntervalMs);
   EXPECT_EQ(500u, s()->rateIntervalMs);
   // The test does not fix the value of the time fields, only that the fill pattern has been
   // overwritten.
   EXPECT_NE(0xABABABABu, s()->lastUpdateTime);
   EXPECT_NE(0xABABABABu, s()->lastRateComputeTime);
   for ( int k = 0; k < 4; k++ )
   {
      EXPECT_NE(0xABABABABu, s()->streamLastTime[k]);
      EXPECT_EQ(0, s()->streamMaxDataRate[k]);
      EXPECT_EQ(0u, s()->streamMaxBitsWithHeaders[k]);
      EXPECT_EQ(0u, s()->streamMaxPayloadBits[k]);
   }
   // Compared with memcmp below, so the reset has to match every byte of an entry, including any
   // padding. That is why this copy is zeroed first.
   t_rx_interface_stats expected;
   memset(&expected, 0, sizeof(expected));
   expected.lastDbm = -128;
   for ( int k = 0; k < 4; k++ )
      expected.lastPacketIndex[k] = 0xFFFFFFFFu;
   for ( int i = 0; i < 6; i++ )
      EXPECT_EQ(0, memcmp(&expected, e(i), sizeof(expected))) << "entry " << i;
   shared_mem_rx_port_stats_reset(nullptr);
}

TEST_F(RxStats, UpdatesAtMostEveryInterval)
{
   EXPECT_EQ(0, shared_mem_update_rx_port_stats(nullptr, kStart + 1000, 0));
   e(0)->intervalGood = 9;
   // A byte copy of the whole record proves that a call after only 150 ms changes nothing,
   // timestamps included.
   std::vector<uint8_t> before((uint8_t*)s(), (uint8_t*)s() + sizeof(*s()));
   EXPECT_EQ(0, shared_mem_update_rx_port_stats(s(), kStart + 150, 0));
   EXPECT_EQ(0, memcmp(before.data(), s(), sizeof(*s())));
   // The limit is inclusive: exactly 200 ms is enough.
   EXPECT_EQ(1, shared_mem_update_rx_port_stats(s(), kStart + 200, 0));
   EXPECT_EQ(kStart + 200, s()->lastUpdateTime);
   EXPECT_EQ(9u, e(0)->lastIntervalGood);
   EXPECT_EQ(0u, e(0)->intervalGood);

   // Without interfaces the result is 0 even though 4800 ms have passed since the last update.
   s()->interfacesCount = 0;
   EXPECT_EQ(0, shared_mem_update_rx_port_stats(s(), kStart + 5000, 0));
}

TEST_F(RxStats, ClockGoingBackIsClamped)
{
   // A time before the last update yields 0 but pulls both timestamps back to it. The next update
   // is then due 200 ms later, at kStart - 4800, instead of after the clock has caught up with
   // kStart.
   EXPECT_EQ(0, shared_mem_update_rx_port_stats(s(), kStart - 5000, 0));
   EXPECT_EQ(kStart - 5000, s()->lastUpdateTime);
   EXPECT_EQ(kStart - 5000, s()->lastRateComputeTime);
   EXPECT_EQ(1, shared_mem_update_rx_port_stats(s(), kStart - 4800, 0));
}

// All six entries update (six adapters fit the NIC list); a larger count is cut to the record.
TEST_F(RxStats, AllSixEntriesUpdateAndALargerCountBecomesSix)
{
   // 0xFFFFFFFF would be -1 if the count were treated as signed, and so slip under an upper limit.
   for ( uint32_t count : {6u, 7u, 0xFFFFFFFFu} )
   {
      SCOPED_TRACE(count);
      SetUp();
      s()->interfacesCount = count;
      e(4)->intervalGood = 3;
      e(5)->intervalGood = 4;
      e(5)->intervalLost = 1;
      ASSERT_EQ(1, shared_mem_update_rx_port_stats(s(), kStart + 200, 0));
      EXPECT_EQ(6u, s()->interfacesCount);
      EXPECT_EQ(3u, e(4)->lastIntervalGood);
      EXPECT_EQ(4u, e(5)->lastIntervalGood);
      EXPECT_EQ(0u, e(5)->intervalGood);
      EXPECT_EQ(60u, e(5)->rxQualityPercent);
   }
}

TEST_F(RxStats, QualityScoreAndPacketRates)
{
   // The expected values fit quality = 100 * (good - lost - bad) / (good + lost), floored at 0,
   // and score = quality + good - lost - |dbm|. First row: 100 * 80 / 100 = 80, then 80 + 80 - 60
   // = 100. Rates are count * 1000 / 200, so 90 gives 450. In the last row the difference of -4
   // wraps to unsigned before the division, giving 21474816.
   struct Case
   {
      uint32_t good, lost, bad;
      int32_t dbm;
      uint32_t quality;
      int32_t score;
      uint32_t goodPerSecond, goodMinusBadPerSecond;
   } cases[] = {
      {90, 10, 0, -60, 80, 100, 450, 450},
      {90, 10, 0, -128, 80, -9968, 450, 450}, // no packet yet: -128 and the -10000 penalty
      {10, 20, 0, -60, 0, -70, 50, 50},       // negative quality shows as 0
      {100, 0, 0, -50, 100, 150, 500, 500},
      {100, 0, 0, 5, 100, 195, 500, 500}, // a positive value is subtracted too
      {50, 0, 10, -40, 80, 90, 250, 200},
      {0, 0, 4, -40, 0, -40, 0, (uint32_t)(-4 * 1000) / 200},
   };
   for ( const Case& c : cases )
   {
      SCOPED_TRACE(testing::Message() << c.good << "/" << c.lost << "/" << c.bad << " " << c.dbm);
      SetUp();
      e(0)->intervalGood = c.good;
      e(0)->intervalLost = c.lost;
      e(0)->intervalBad = c.bad;
      e(0)->intervalMaxLostRun = 7;
      e(0)->lastDbm = c.dbm;
      ASSERT_EQ(1, shared_mem_update_rx_port_stats(s(), kStart + 200, 0));
      EXPECT_EQ(c.quality, e(0)->rxQualityPercent);
      EXPECT_EQ(c.score, e(0)->linkScore);
      EXPECT_EQ(c.goodPerSecond, e(0)->goodPacketsPerSecond);
      EXPECT_EQ(c.goodMinusBadPerSecond, e(0)->goodMinusBadPacketsPerSecond);
      EXPECT_EQ(c.lost, e(0)->lastIntervalLost);
      EXPECT_EQ(c.bad, e(0)->lastIntervalBad);
      EXPECT_EQ(7u, e(0)->lastIntervalMaxLostRun);
      EXPECT_EQ(0u, e(0)->intervalLost + e(0)->intervalBad + e(0)->intervalMaxLostRun);
   }
}

TEST_F(RxStats, BitRatesEveryRateIntervalWithPerStreamMaxima)
{
   s()->interfacesCount = 2;
   // 62500 bytes are 500000 bits; over 500 ms that is 1000 bits per ms, or 1000000 per second.
   e(0)->intervalBytesWithHeaders[0] = 62500;
   e(0)->intervalPayloadBytes[0] = 50000;
   e(1)->intervalBytesWithHeaders[0] = 125000;
   e(1)->intervalPayloadBytes[3] = 1001;
   e(0)->intervalAuxSum = 5000;
   e(0)->intervalExtraSum = 1499;

   // 200 ms: an update, but no bit-rate computation yet.
   ASSERT_EQ(1, shared_mem_update_rx_port_stats(s(), kStart + 200, 0));
   EXPECT_EQ(0u, e(0)->bitsPerSecondWithHeaders[0]);
   // Bytes keep accumulating across updates until the rate interval has passed.
   EXPECT_EQ(62500u, e(0)->intervalBytesWithHeaders[0]);

   ASSERT_EQ(1, shared_mem_update_rx_port_stats(s(), kStart + 500, 0));
   EXPECT_EQ(1000000u, e(0)->bitsPerSecondWithHeaders[0]);
   EXPECT_EQ(800000u, e(0)->payloadBitsPerSecond[0]);
   EXPECT_EQ(2000000u, e(1)->bitsPerSecondWithHeaders[0]);
   EXPECT_EQ(16000u, e(1)->payloadBitsPerSecond[3]); // 8008 / 500 = 16, then x 1000
   EXPECT_EQ(10u, e(0)->auxSumPerMs);
   // 1499 / 500 is cut to 2, not rounded to 3.
   EXPECT_EQ(2u, e(0)->extraSumPerMs);
   EXPECT_EQ(0u, e(0)->intervalBytesWithHeaders[0] + e(0)->intervalPayloadBytes[0] + e(0)->intervalAuxSum +
                    e(0)->intervalExtraSum);
   EXPECT_EQ(kStart + 500, s()->lastRateComputeTime);
   // The stream value is the larger of the two interfaces, not their sum of 3000000.
   EXPECT_EQ(2000000u, s()->streamMaxBitsWithHeaders[0]);
   EXPECT_EQ(800000u, s()->streamMaxPayloadBits[0]);
   EXPECT_EQ(16000u, s()->streamMaxPayloadBits[3]);
}

TEST_F(RxStats, StreamMaxDataRateAndLastTime)
{
   s()->interfacesCount = 2;
   // The stream comes from the top byte of the value, not from the array position: 0x02 files rate
   // 108 under stream 2 although it sits in element 1. Elements left at 0xFFFFFFFF by the reset
   // carry 0xFF there and do not count either.
   e(0)->lastPacketIndex[1] = 0x02000010; // last good packet of stream 2
   e(0)->lastDataRate = 108;
   e(1)->lastPacketIndex[0] = 0x00000003;
   e(1)->lastDataRate = 24;
   e(1)->lastPacketIndex[2] = 0x09000000; // stream number above 3: ignored
   s()->streamMaxDataRate[3] = 77;        // cleared by every update
   s()->streamLastTime[1] = 500000;
   e(1)->streamLastTime[1] = 400000;
   e(1)->streamLastTime[2] = 600000;
   s()->streamLastTime[2] = 0;
   ASSERT_EQ(1, shared_mem_update_rx_port_stats(s(), kStart + 200, 0));
   EXPECT_EQ(24, s()->streamMaxDataRate[0]);
   EXPECT_EQ(0, s()->streamMaxDataRate[1]);
   EXPECT_EQ(108, s()->streamMaxDataRate[2]);
   EXPECT_EQ(0, s()->streamMaxDataRate[3]);
   EXPECT_EQ(500000u, s()->streamLastTime[1]); // never decreases
   EXPECT_EQ(600000u, s()->streamLastTime[2]);
}

TEST_F(RxStats, HistoriesKeepTheLast25Intervals)
{
   uint32_t now = kStart;
   // One interval more than the 25 slots, so the values of k = 1 drop out. Slot 0 holds the
   // newest, 26, and slot 24 holds 2.
   for ( uint32_t k = 1; k <= 26; k++ )
   {
      e(0)->intervalGood = k;
      e(0)->intervalLost = 100 - k;
      e(0)->intervalBad = 0x10000 + k; // only the low 16 bits are kept
      now += 200;
      ASSERT_EQ(1, shared_mem_update_rx_port_stats(s(), now, 0));
   }
   for ( int slot = 0; slot < 25; slot++ )
   {
      EXPECT_EQ(26 - slot, e(0)->historyGood[slot]);
      EXPECT_EQ(100 - (26 - slot), e(0)->historyLost[slot]);
      EXPECT_EQ(26 - slot, e(0)->historyBad[slot]);
   }
   EXPECT_EQ(26, e(0)->historyMax[0]);
   // 98 comes from k = 2; the 99 of k = 1 has already left the history.
   EXPECT_EQ(98, e(0)->historyMax[1]);
   EXPECT_EQ(26, e(0)->historyMax[2]);

   e(0)->intervalGood = 500;
   ASSERT_EQ(1, shared_mem_update_rx_port_stats(s(), now + 200, 1));
   EXPECT_EQ(26, e(0)->historyGood[0]); // skipped: history unchanged, maxima cleared
   EXPECT_EQ(0, e(0)->historyMax[0] + e(0)->historyMax[1] + e(0)->historyMax[2]);
   EXPECT_EQ(500u, e(0)->lastIntervalGood);
}

TEST(LinksStats, ResetImage)
{
   // The extra byte is a guard that shows a write past the end of the image.
   uint8_t segment[SHARED_MEM_LINKS_STATS_SIZE + 1];
   memset(segment, 0x5A, sizeof(segment));
   shared_mem_links_stats_reset(segment);
   uint8_t expected[SHARED_MEM_LINKS_STATS_SIZE] = {0x80, 0xFF, 0xFF, 0xFF, 0,    0x80, 0xFF, 0xFF, 0xFF,
                                                    0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
   // Bytes missing from the initializer are zero, so only this value remains to be set, low byte
   // first: 3 * 256 + 232.
   expected[26] = 0xE8; // 1000
   expected[27] = 0x03;
   EXPECT_EQ(0, memcmp(expected, segment, sizeof(expected)));
   EXPECT_EQ(0x5A, segment[SHARED_MEM_LINKS_STATS_SIZE]);
   shared_mem_links_stats_reset(nullptr);
}

class RouterHistory : public ::testing::Test
{
protected:
   void SetUp() override
   {
      h_.reset(new t_shared_mem_router_packets_stats_history);
      memset(h_.get(), 0, sizeof(*h_));
   }
   std::unique_ptr<t_shared_mem_router_packets_stats_history> h_;
};

TEST_F(RouterHistory, SteppingClearsEverySlotOnTheWay)
{
   memset(h_->rxSlots, 0xFF, sizeof(h_->rxSlots));
   memset(h_->txSlots, 0xFF, sizeof(h_->txSlots));
   h_->currentSlot = 998;
   // Going from 998 to 5 wraps after slot 999. A receive call clears the transmit table too, and
   // its zero counts leave slot 5 empty.
   add_detailed_history_rx_packets(h_.get(), 5, 0, 0, 0, 0, 0, 0, 0);
   EXPECT_EQ(5u, h_->currentSlot);
   for ( int slot : {999, 0, 1, 2, 3, 4, 5} )
   {
      EXPECT_EQ(0, h_->rxSlots[slot]) << slot;
      EXPECT_EQ(0, h_->txSlots[slot]) << slot;
   }
   // Slot 998, where the step began, and the slots outside the path must keep their contents.
   for ( int slot : {6, 997, 998} )
   {
      EXPECT_EQ(0xFFFF, h_->rxSlots[slot]) << slot;
      EXPECT_EQ(0xFFFF, h_->txSlots[slot]) << slot;
   }
   // The same slot again: counts on without clearing.
   add_detailed_history_tx_packets(h_.get(), 5, 1, 0, 0, 0, 0, 0);
   add_detailed_history_tx_packets(h_.get(), 5, 1, 0, 0, 0, 0, 0);
   EXPECT_EQ(2, h_->txSlots[5]);
}

TEST_F(RouterHistory, ReceiveSlotFieldsSaturate)
{
   // Nine calls exceed both the 3-bit and 2-bit counters. Without a stop at 7 or 3, a carry would
   // spill into the neighbouring field.
   for ( int k = 0; k < 9; k++ )
      add_detailed_history_rx_packets(h_.get(), 0, 1, 1, 1, 1, 1, 1, 12);
   // 7 | 7<<3 | flag | 3<<7 | 3<<9 | 3<<11 | rate index 3 (12 Mbit/s) << 13
   EXPECT_EQ(0x7 | (0x7 << 3) | (1 << 6) | (3 << 7) | (3 << 9) | (3 << 11) | (3 << 13), h_->rxSlots[0]);

   add_detailed_history_rx_packets(h_.get(), 1, 0, 0, 1, 0, 0, 0, 0);
   EXPECT_EQ(1 << 7, h_->rxSlots[1]);
   add_detailed_history_rx_packets(h_.get(), 1, 1, 0, 0, 0, 0, 0, 54); // rate only with argument 4
   EXPECT_EQ((1 << 7) | 1, h_->rxSlots[1]);
}

TEST_F(RouterHistory, RateIndexOfTheDataRateTable)
{
   // 48 and 54 share 7, the largest index three bits can hold, and the unlisted rate 5 gives 7 as
   // well.
   struct Case
   {
      int rate;
      int index;
   } cases[] = {{2, 0}, {6, 1}, {36, 6}, {48, 7}, {54, 7}, {5, 7}, {-1, 0 /* not set: rate <= 0 */}};
   for ( const Case& c : cases )
   {
      SCOPED_TRACE(c.rate);
      SetUp();
      // The packet argument that enables the rate must be 1, the fourth here and the third in the
      // transmit call; otherwise the rate bits would stay 0.
      add_detailed_history_rx_packets(h_.get(), 0, 0, 1, 0, 0, 0, 0, c.rate);
      EXPECT_EQ(c.index, h_->rxSlots[0] >> 13);
      add_detailed_history_tx_packets(h_.get(), 0, 1, 0, 0, 0, 0, c.rate);
      EXPECT_EQ(c.index, h_->txSlots[0] >> 13);
   }
}

TEST_F(RouterHistory, TransmitSlotFieldsSaturate)
{
   for ( int k = 0; k < 8; k++ )
      add_detailed_history_tx_packets(h_.get(), 7, 0, 0, 0, 0, 1, 54);
   EXPECT_EQ(3 << 11, h_->txSlots[7]); // rate bits untouched without argument 3
   // Nine calls stop at 7, 7, 3 and 7 in the four counters, and rate 18 gives index 4.
   for ( int k = 0; k < 9; k++ )
      add_detailed_history_tx_packets(h_.get(), 8, 1, 1, 1, 1, 0, 18);
   EXPECT_EQ(0x7 | (0x7 << 3) | (3 << 6) | (7 << 8) | (4 << 13), h_->txSlots[8]);
}

TEST_F(RouterHistory, NullOrSlotOutOfRangeDoesNothing)
{
   add_detailed_history_rx_packets(nullptr, 3, 1, 1, 1, 1, 1, 1, 6);
   add_detailed_history_tx_packets(nullptr, 3, 1, 1, 1, 1, 1, 6);
   h_->currentSlot = 10;
   // 1000 is the first number past the last slot, 999. Rejected calls must not move currentSlot
   // either.
   add_detailed_history_rx_packets(h_.get(), 1000, 1, 1, 1, 1, 1, 1, 6);
   add_detailed_history_tx_packets(h_.get(), -1, 1, 1, 1, 1, 1, 6);
   EXPECT_EQ(10u, h_->currentSlot);
   // A damaged currentSlot steps onto slot 0 first instead of running past the tables.
   h_->currentSlot = 70000;
   add_detailed_history_rx_packets(h_.get(), 2, 1, 0, 0, 0, 0, 0, 0);
   EXPECT_EQ(2u, h_->currentSlot);
   // The count lands in slot 2 after stepping through 0 and 1.
   EXPECT_EQ(1, h_->rxSlots[2]);
}

} // namespace
