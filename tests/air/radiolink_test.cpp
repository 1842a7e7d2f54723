// Opening and closing adapters for capture and injection, reading frames off the virtual
// air into the interface records, and what the port filter keeps away from the link.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "air_fixture.h"
#include <zarn/base.h>
#include <zarn/hardware.h>
#include <zarn/radiolink.h>
#include <zarn/radiopackets2.h>
#include "link_sides.h"
#include "test_helpers.h"

namespace {

using testhelp::readFile;

class RadioLink : public air::AirFixture
{
protected:
   std::string SoftErrors() { return readFile("logs/log_errors_soft.txt"); }
   std::string Errors() { return readFile("logs/log_errors.txt"); }
   std::string SystemLog() { return readFile("logs/log_system.txt"); }
};

TEST_F(RadioLink, CaptureOpensOnlyRadiotapAdaptersOfTheList)
{
   StartAir(air::ChannelParams(), {"wlan0", "wlan1"}, {"eth7"});
   if ( IsSkipped() )
      return;

   EXPECT_EQ(0, open_wlan_interface_port_for_read("wlan9", 5));
   EXPECT_EQ(-1, init_wlan_interface_for_read("wlan9", 5));
   EXPECT_NE(std::string::npos, SoftErrors().find("Can't open/configure interface [wlan9] for read on port 5."));

   // An adapter not in monitor mode (Ethernet link type) is refused and its handle released.
   EXPECT_EQ(0, open_wlan_interface_port_for_read("eth7", 5));
   hw_nic_info_t* eth = hardware_get_nic_info(2);
   ASSERT_NE(nullptr, eth);
   EXPECT_EQ(0, eth->openedForRead);
   EXPECT_EQ(0u, eth->captureHandle);
   EXPECT_NE(
      std::string::npos,
      SoftErrors().find("ERROR: unknown encapsulation on [eth7]! check if monitor mode is supported and enabled"));

   EXPECT_EQ(1, init_wlan_interface_for_read("wlan1", 5));
   hw_nic_info_t* nic = hardware_get_nic_info(1);
   EXPECT_EQ(1, nic->openedForRead);
   EXPECT_NE(0u, nic->captureHandle);
   EXPECT_GE(nic->captureSelectableFd, 0);
   EXPECT_EQ(1, hardware_get_nic_count_opened_for_read());
   std::string log = SystemLog();
   EXPECT_NE(std::string::npos, log.find("Configuring interface [wlan1] for read on port 5 ..."));
   EXPECT_NE(std::string::npos, log.find("PCAP returned a selectable fd for interface [wlan1]"));
   EXPECT_NE(std::string::npos, log.find("Done configuring interface [wlan1] for read on port 5."));

   close_wlan_interface_for_read(3);
   EXPECT_NE(std::string::npos, SoftErrors().find("Trying to close invalid pcap interface index. Index: 3"));
   close_wlan_interface_for_read(1);
   EXPECT_EQ(0u, nic->captureHandle);
   EXPECT_EQ(-1, nic->captureSelectableFd);
   EXPECT_EQ(1, nic->openedForRead); // kept, as the link programs expect
   EXPECT_NE(std::string::npos, SystemLog().find("Closed wlan interface 1 used for read (in pcap mode)"));
}

// Bytes of the capture ring the kernel shares with the process behind a capture descriptor
// (its mapping in /proc/self/maps), 0 when none is mapped.
long CaptureRingBytes(int fd)
{
   struct stat st;
   if ( fstat(fd, &st) != 0 )
      return 0;
   std::ifstream maps("/proc/self/maps");
   std::string line;
   std::string tag = "socket:[" + std::to_string((unsigned long)st.st_ino) + "]";
   long total = 0;
   while ( std::getline(maps, line) )
   {
      if ( line.find(tag) == std::string::npos )
         continue;
      unsigned long start = 0, end = 0;
      if ( sscanf(line.c_str(), "%lx-%lx", &start, &end) == 2 )
         total += (long)(end - start);
   }
   return total;
}

// A ring of the block kind (TPACKET_V3) holds frames until a block fills or its timer fires;
// the link's captures must hand each frame over at once, from a ring of the configured size.
TEST_F(RadioLink, CaptureDeliversEachFrameAtOnceFromTheConfiguredBuffer)
{
   StartAir(air::ChannelParams(), {"wlan0", "wlan1"});
   if ( IsSkipped() )
      return;
   struct BufferCase
   {
      int setting;
      long atLeast;
      long below;
   } cases[] = {{0, 2L << 20, 4L << 20}, {1 << 20, 1L << 20, 2L << 20}, {24 << 20, 24L << 20, 48L << 20}};
   for ( const BufferCase& c : cases )
   {
      SCOPED_TRACE(c.setting);
      radio_set_capture_buffer_size(c.setting);
      // The default: 2 MiB, about 3.4 MiB of memory per capture.
      EXPECT_EQ(c.setting > 0 ? c.setting : 2 << 20, radio_get_capture_buffer_size());
      ASSERT_EQ(1, open_wlan_interface_port_for_read("wlan1", 5));
      hw_nic_info_t* nic = hardware_get_nic_info(1);
      int version = -1;
      socklen_t size = sizeof(version);
      ASSERT_EQ(0, getsockopt(nic->captureSelectableFd, SOL_PACKET, PACKET_VERSION, &version, &size));
      EXPECT_NE(TPACKET_V3, version);
      long ring = CaptureRingBytes(nic->captureSelectableFd);
      EXPECT_GE(ring, c.atLeast);
      EXPECT_LT(ring, c.below);
      close_wlan_interface_for_read(1);
   }
   radio_set_capture_buffer_size(0);
   EXPECT_EQ(std::string::npos, SystemLog().find("immediate mode not supported"));
   EXPECT_EQ("", SoftErrors());
}

// Every file under logs/ with its size (the logs are only appended to).
std::map<std::string, size_t> LogFiles()
{
   std::map<std::string, size_t> files;
   DIR* d = opendir("logs");
   if ( NULL == d )
      return files;
   while ( struct dirent* e = readdir(d) )
      if ( e->d_name[0] != '.' )
         files[e->d_name] = readFile(std::string("logs/") + e->d_name).size();
   closedir(d);
   return files;
}

// A drain loop ends every wake-up with a read that finds nothing: that read is silent.
TEST_F(RadioLink, EmptyReadWritesNothingRaisesNoAlarmAndIsNotBroken)
{
   StartAir(air::ChannelParams());
   if ( IsSkipped() )
      return;
   int rx = init_wlan_interface_for_read("wlan1", 5);
   ASSERT_EQ(1, rx);
   int fd = open_wlan_socket_for_write("wlan0");
   ASSERT_GE(fd, 0);
   std::map<std::string, size_t> before = LogFiles();
   ASSERT_FALSE(before.empty());
   // The alarm setters act only once the GPIO layer is up; the recoverable one only sets a flag.
   s_hwWasSetup = 1;
   hasRecoverableError = 0;
   for ( int i = 0; i < 1000; i++ )
   {
      int length = -5;
      ASSERT_EQ(nullptr, radio_process_wlan_data_in(rx, &length));
      ASSERT_EQ(0, length);
   }
   EXPECT_EQ(0, hasRecoverableError);
   EXPECT_EQ(0, hasCriticalError);
   s_hwWasSetup = 0;
   EXPECT_EQ(0, radio_interfaces_broken());
   EXPECT_EQ(before, LogFiles());

   // The capture goes on delivering.
   radio_set_frames_flags(0x40);
   ASSERT_EQ(3, air::SendStream(fd, 5, 3, 0, 60, 0, 0));
   air::ReceiveResult r = ReceiveAllDelivered(rx, nullptr, 3);
   EXPECT_EQ(3, r.goodPackets);
   EXPECT_EQ(0, radio_interfaces_broken());
}

TEST_F(RadioLink, CaptureOfAListedAdapterThatIsGoneFailsWithLibpcapsText)
{
   StartAir(air::ChannelParams(), {"wlan0", "wlan1"});
   if ( IsSkipped() )
      return;
   air::WriteNicFile({"wlan0", "wlan1", "wlan7"});
   hardware_reset_nic_enumerated_flag();
   EXPECT_EQ(0, open_wlan_interface_port_for_read("wlan7", 5));
   EXPECT_EQ(0u, hardware_get_nic_info(2)->captureHandle);
   EXPECT_EQ(0, hardware_get_nic_info(2)->openedForRead);
   std::string soft = SoftErrors();
   size_t at = soft.find("Unable to open [wlan7]: ");
   ASSERT_NE(std::string::npos, at) << soft;
   EXPECT_NE('\n', soft[at + strlen("Unable to open [wlan7]: ")]); // a cause follows
}

TEST_F(RadioLink, InjectionSocketsAndTheirClosing)
{
   StartAir(air::ChannelParams(), {"wlan0", "wlan1"}, {"eth7"});
   if ( IsSkipped() )
      return;
   int fd0 = open_wlan_socket_for_write("wlan0");
   int fd1 = open_wlan_socket_for_write("wlan1");
   ASSERT_GE(fd0, 0);
   ASSERT_GE(fd1, 0);
   EXPECT_EQ(fd0, hardware_get_nic_info(0)->writeSocket);
   EXPECT_EQ(1, hardware_get_nic_info(0)->openedForWrite);
   EXPECT_NE(std::string::npos,
             SystemLog().find("Opened interface wlan0 for writing. Returned fd=" + std::to_string(fd0)));

   // An existing interface outside the list still gets a socket; no record shows it.
   int fdLo = open_wlan_socket_for_write("lo");
   EXPECT_GE(fdLo, 0);
   EXPECT_EQ(-1, hardware_get_nic_index_from_socket(fdLo));
   close(fdLo);

   EXPECT_EQ(-1, open_wlan_socket_for_write("nosuch0"));
   EXPECT_NE(std::string::npos, Errors().find("Error:\tioctl(SIOCGIFINDEX) failed"));

   close_wlan_interface_for_write(-1);
   EXPECT_EQ(fd0, hardware_get_nic_info(0)->writeSocket);
   EXPECT_GE(fcntl(fd1, F_GETFD), 0);
   close_wlan_interface_for_write(fd1); // closes the sockets of every interface
   EXPECT_EQ(-1, hardware_get_nic_info(0)->writeSocket);
   EXPECT_EQ(0, hardware_get_nic_info(1)->openedForWrite);
   EXPECT_LT(fcntl(fd0, F_GETFD), 0);
   EXPECT_LT(fcntl(fd1, F_GETFD), 0);

   EXPECT_EQ(0, write_packet_to_radio(-1, (const uint8_t*)"x", 1));
   EXPECT_EQ(0, write_packet_to_radio(fd0, nullptr, 0));
   EXPECT_EQ(0, write_packet_to_radio(fd0, (const uint8_t*)"xxxxxxxxxxxxxxxx", 16)); // closed now
   std::string soft = SoftErrors();
   EXPECT_NE(std::string::npos, soft.find("RadioError: Tried to write a radio message to an invalid descriptor."));
   EXPECT_NE(std::string::npos, soft.find("RadioError: Tried to send an empty radio message."));
   EXPECT_NE(std::string::npos, soft.find("RadioError: Failed to send radio message."));
}

TEST_F(RadioLink, ReceivedFrameFillsTheRecordFromItsRadiotapHeader)
{
   air::ChannelParams params;
   params.frequencyMHz = 2472;
   params.channelFlags = 0x00A0;
   params.signalDbm = -77;
   params.antenna = 2;
   StartAir(params);
   if ( IsSkipped() )
      return;
   int rx = init_wlan_interface_for_read("wlan1", 3);
   ASSERT_EQ(1, rx);
   int fd = open_wlan_socket_for_write("wlan0");
   ASSERT_GE(fd, 0);

   struct HeaderCase
   {
      int frameFlags;
      int headerLength;
      int framesType;
   } cases[] = {{0x40, 24, 0x40}, {0x20, 5, 0x80}, {0x80, 5, 0x80}};
   for ( const HeaderCase& h : cases )
   {
      SCOPED_TRACE(h.frameFlags);
      radio_set_frames_flags(h.frameFlags);
      radio_set_out_datarate(54);
      ASSERT_EQ(1, air::SendStream(fd, 3, 1, 0, 100, 0, 0));
      int stop = 1;
      air::ReceiveResult r = air::ReceiveUntilIdle(rx, nullptr, 2000, 5000, &stop);
      ASSERT_EQ(1, r.frames);
      EXPECT_EQ(1, r.goodPackets);
      EXPECT_EQ(100, r.payloadBytes);
      hw_nic_info_t* nic = hardware_get_nic_info(rx);
      EXPECT_EQ(h.headerLength, nic->rxHeaderLength);
      EXPECT_EQ(h.framesType, radio_get_received_frames_type());
      EXPECT_EQ(2472, nic->rxChannelFrequency);
      EXPECT_EQ(0x00A0, nic->rxChannelFlags);
      EXPECT_EQ(-77, nic->rxSignalDbm);
      EXPECT_EQ(3, nic->rxAntenna);
      EXPECT_EQ(108, nic->rxRate);
      EXPECT_EQ(0, nic->rxRadiotapFlags);
   }
}

TEST_F(RadioLink, OtherPortsBeaconsAndForeignFramesNeverReachTheLink)
{
   StartAir(air::ChannelParams());
   if ( IsSkipped() )
      return;
   int rx = init_wlan_interface_for_read("wlan1", 5);
   ASSERT_EQ(1, rx);
   // Frames another transmitter puts on the air: port 9 data, a beacon, a QoS data frame,
   // an RTS with a duration, each addressed with port 5's byte where it has an address.
   std::vector<std::vector<uint8_t>> foreign = {
      {0x08, 0x02, 0, 0, 0x13, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6, 0, 0},
      {0x80, 0x00, 0, 0, 0x0b, 0xff, 0xff, 0xff, 0xff, 0xff, 1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6, 0, 0},
      {0x88, 0x02, 0, 0, 0x0b, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6, 0, 0},
      {0xB4, 0x01, 0x10, 0x00, 0x0b, 0, 0, 0, 0, 0},
   };
   for ( auto& f : foreign )
   {
      std::vector<uint8_t> p = air::MakePacket(1, 60);
      packet_compute_crc(p.data(), 60);
      f.insert(f.end(), p.begin(), p.end());
      for ( int i = 0; i < 5; i++ )
         ASSERT_TRUE(m_Channel->Transmit(rx, f.data(), f.size()));
   }
   // Then the link's own frames on port 5, which must all come through.
   int fd = open_wlan_socket_for_write("wlan0");
   radio_set_frames_flags(0x40);
   ASSERT_EQ(10, air::SendStream(fd, 5, 10, 0, 80, 0, 0));
   air::ReceiveResult r = ReceiveAllDelivered(rx, nullptr, 10);
   EXPECT_EQ(10, r.frames);
   EXPECT_EQ(10, r.goodPackets);
}

// mac80211 hands every injected frame back to the injecting monitor interface, marked with TX
// flags; the capture there neither delivers nor counts it, and a peer's frames on the same
// channel and port come through untouched.
TEST_F(RadioLink, OwnTransmitStatusCopiesAreNeitherDeliveredNorCounted)
{
   air::ChannelParams params;
   params.txStatusEcho = true;
   StartAir(params);
   if ( IsSkipped() )
      return;
   int own = init_wlan_interface_for_read("wlan0", 4);
   int peer = init_wlan_interface_for_read("wlan1", 4);
   ASSERT_EQ(0, own);
   ASSERT_EQ(1, peer);
   int fd0 = open_wlan_socket_for_write("wlan0");
   int fd1 = open_wlan_socket_for_write("wlan1");
   ASSERT_GE(fd0, 0);
   ASSERT_GE(fd1, 0);
   t_shared_mem_rx_port_stats stats;
   shared_mem_rx_port_stats_reset(&stats);
   stats.interfacesCount = 2;
   radio_set_frames_flags(0x40);

   ASSERT_EQ(20, air::SendStream(fd0, 4, 20, 0, 80, 0, 0));
   air::ReceiveResult atPeer = ReceiveAllDelivered(peer, &stats, 20);
   EXPECT_EQ(20, atPeer.goodPackets);
   // Every copy is written before its frame reaches the peer.
   EXPECT_EQ(20u, m_Channel->Counters().echoed.load());
   air::ReceiveResult atOwn = air::ReceiveUntilIdle(own, &stats, 200, 2000);
   EXPECT_EQ(0, atOwn.frames);
   EXPECT_EQ(0u, stats.interfaces[own].totalReceivedPackets);

   ASSERT_EQ(20, air::SendStream(fd1, 4, 20, 0, 80, 0, 0));
   air::ReceiveResult both = ReceiveAllDelivered(own, &stats, 40, atPeer);
   EXPECT_EQ(40, both.goodPackets); // the peer's 20 before, wlan0's 20 now
   EXPECT_EQ(20u, stats.interfaces[own].totalGoodPackets);
   EXPECT_EQ(0u, stats.interfaces[own].totalLostPackets);
   EXPECT_EQ(20u, stats.interfaces[peer].totalGoodPackets);
}

// Frames that pass the port filter but are damaged: each is refused or cut without reading
// past what was captured, and the next good frame is received normally.
struct RawFrameCase
{
   const char* name;
   std::vector<uint8_t> frame;
   int expectedLength;    // -1: refused (null)
   const char* softError; // logged for a refused frame
};

std::vector<uint8_t> Ieee(uint8_t fc1, size_t extra)
{
   std::vector<uint8_t> h = {0x08, fc1, 0, 0, 0x0b};
   h.resize(h.size() + extra, 0x5A);
   return h;
}

std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
   a.insert(a.end(), b.begin(), b.end());
   return a;
}

const std::vector<uint8_t> kRxHeaderFcs = {0, 0, 16, 0, 0x2E, 0x08, 0, 0, 0x10, 12, 0x71, 0x16, 0x40, 0x01, 0xC4, 0};

const RawFrameCase kRawFrames[] = {
   {"RadiotapVersion1", Join({1, 0, 8, 0, 0, 0, 0, 0}, Ieee(2, 40)), -1, "rx pcap ERROR: radiotap_iterator_init < 0"},
   {"RadiotapShorterThanItsFixedPart", Join({0, 0, 6, 0, 0, 0}, Ieee(2, 40)), -1,
    "rx pcap ERROR: radiotap_iterator_init < 0"},
   {"PresenceWordsPastTheHeader", Join({0, 0, 12, 0, 0, 0, 0, 0x80, 0, 0, 0, 0x80}, Ieee(2, 40)), -1,
    "rx pcap ERROR: radiotap_iterator_init < 0"},
   {"DataHeaderCutShort", Join({0, 0, 8, 0, 0, 0, 0, 0}, Ieee(2, 10)), -1,
    "rx pcap ERROR: ppcapheaderlen < u16headerlen+n80211headerlen: ppcapPacketHeader->len: 23"},
   // Flags (FCS included) is taken, the rate would lie past the header: the walk ends there.
   {"FieldPastTheHeaderEndsTheWalkAfterFlags", Join({0, 0, 9, 0, 0x06, 0, 0, 0, 0x10}, Ieee(1, 30)), 26, nullptr},
   {"FcsLongerThanThePayload", Join(kRxHeaderFcs, Ieee(2, 21)), 0, nullptr},
   {"ShortHeaderEmptyPayload", Join({0, 0, 9, 0, 0, 0, 0, 0, 0}, Ieee(1, 0)), 0, nullptr},
};

class RawFrames : public RadioLink, public ::testing::WithParamInterface<RawFrameCase>
{};
void PrintTo(const RawFrameCase& c, std::ostream* os)
{
   *os << c.name;
}

TEST_P(RawFrames, DamagedFramesAreRefusedOrCutWithinTheCapture)
{
   const RawFrameCase& c = GetParam();
   StartAir(air::ChannelParams());
   if ( IsSkipped() )
      return;
   int rx = init_wlan_interface_for_read("wlan1", 5);
   ASSERT_EQ(1, rx);
   ASSERT_TRUE(m_Channel->TransmitRaw(rx, c.frame.data(), c.frame.size()));
   hw_nic_info_t* nic = hardware_get_nic_info(rx);
   struct pollfd pfd = {nic->captureSelectableFd, POLLIN, 0};
   uint8_t* p = nullptr;
   int length = -5;
   for ( int i = 0; i < 200 && !p; i++ )
   {
      p = radio_process_wlan_data_in(rx, &length);
      if ( !p && SoftErrors().find("rx pcap ERROR:") != std::string::npos )
         break;
      if ( !p )
         poll(&pfd, 1, 10);
   }
   if ( c.expectedLength < 0 )
   {
      EXPECT_EQ(nullptr, p);
      EXPECT_EQ(0, length);
      EXPECT_NE(std::string::npos, SoftErrors().find(c.softError)) << SoftErrors();
   }
   else
   {
      ASSERT_NE(nullptr, p);
      EXPECT_EQ(c.expectedLength, length);
      EXPECT_EQ(0, packet_process_and_check(rx, p, length, nullptr, nullptr));
   }

   // The link goes on: the next good frame comes through.
   int fd = open_wlan_socket_for_write("wlan0");
   radio_set_frames_flags(0x40);
   ASSERT_EQ(1, air::SendStream(fd, 5, 1, 0, 60, 0, 0));
   air::ReceiveResult r = ReceiveAllDelivered(rx, nullptr, 1);
   EXPECT_EQ(1, r.goodPackets);
}

INSTANTIATE_TEST_SUITE_P(Air, RawFrames, ::testing::ValuesIn(kRawFrames),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RadioLink, AdapterDisappearingCountsAsBrokenUntilTheNextOpen)
{
   StartAir(air::ChannelParams());
   if ( IsSkipped() )
      return;
   int rx = init_wlan_interface_for_read("wlan1", 5);
   ASSERT_EQ(1, rx);
   EXPECT_EQ(0, radio_interfaces_broken());
   std::string error;
   m_Channel.reset(); // the adapters disappear
   // The capture socket reports the error on its next wait for frames.
   int length = 7;
   for ( int i = 0; i < 100 && 0 == radio_interfaces_broken(); i++ )
   {
      EXPECT_EQ(nullptr, radio_process_wlan_data_in(rx, &length));
      EXPECT_EQ(0, length);
      usleep(10000);
   }
   EXPECT_NE(0, radio_interfaces_broken());
   EXPECT_NE(std::string::npos, SoftErrors().find("rx pcap ERROR: The interface disappeared"));

   // The adapter comes back (a USB adapter plugged in again): a new open clears the count.
   close_wlan_interface_for_read(rx);
   m_Channel.reset(new air::AirChannel(air::ChannelParams()));
   ASSERT_TRUE(m_Channel->AddAdapter("wlan1", &error)) << error;
   EXPECT_EQ(1, open_wlan_interface_port_for_read("wlan1", 5));
   EXPECT_EQ(0, radio_interfaces_broken());
}

} // namespace
