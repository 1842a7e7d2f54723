// Vehicle model telemetry mapping: flight-mode and channel names, the identity exchange
// vehicle -> extended header -> controller, and the flight statistics over a scripted flight.
#include <gtest/gtest.h>

#include <limits.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <zarn/base.h>
#include <zarn/models.h>
#include <zarn/radiopackets2.h>

namespace {

// Checks how Model names flight modes and RC channels, carries a vehicle's identity through the
// extended telemetry header, and adds up flight statistics. The exchange tests pack a header from
// one Model and read it into another that holds different values, so a field that isn't taken over
// shows. The statistics tests turn Second rows into raw frames with frame() and feed them one by
// one to a Model, whose counters build up from call to call, so the order of the rows matters.
// Several checks use byte offsets, which pins the packed layout. Logging is switched off once,
// before the first test.
class Quiet : public ::testing::Environment
{
public:
   void SetUp() override { log_disable(); }
};
// The variable exists only so that the registration runs before main. GoogleTest owns the
// environment from then on, so it must not be deleted here.
const auto* const kQuiet = ::testing::AddGlobalTestEnvironment(new Quiet);

TEST(FlightModes, ShortAndLongNames)
{
   // The modes sit on both sides of each gap (13 and 14, 18 and 19, 24 and 25) and at the top of
   // the byte, since a number without a name must give NONE/None.
   const struct
   {
      int mode;
      const char* shortName;
      const char* longName;
   } cases[] = {{0, "NONE", "None"},
                {1, "MAN", "Manual"},
                {5, "RTL", "Return to Launch"},
                {13, "TKOF", "Take Off"},
                {14, "NONE", "None"},
                {15, "RATE", "Rate"},
                {18, "AUTO", "Auto"},
                {19, "NONE", "None"},
                {20, "QSTB", "Q-Stabilize"},
                {24, "QRTL", "Q-Return To Launch"},
                {25, "NONE", "None"},
                {255, "NONE", "None"}};
   for ( const auto& c : cases )
   {
      EXPECT_STREQ(c.shortName, model_getShortFlightMode((uint8_t)c.mode)) << c.mode;
      EXPECT_STREQ(c.longName, model_getLongFlightMode((uint8_t)c.mode)) << c.mode;
   }
}

TEST(RcChannelNames, BaseNamesAndCameraChannels)
{
   const struct
   {
      // Three channel numbers, counted from 1: pitch in bits 0-4, roll in 8-12, yaw in 16-20.
      // 0x00000600 holds 6 for roll, which is channel index 5 and prints as Ch 6 [CAM R].
      // 0xC7000000 has bits only above these fields, so the base names show. AUX numbers are the
      // printed channel less 4.
      uint32_t cameraControl;
      int channel;
      const char* expected;
   } cases[] = {
      {0xC7000000, 0, "Ch 1 [AEL]:"},
      {0xC7000000, 1, "Ch 2 [ELV]:"},
      {0xC7000000, 2, "Ch 3 [THR]:"},
      {0xC7000000, 3, "Ch 4 [RUD]:"},
      {0xC7000000, 4, "Ch 5 [AUX1]:"},
      {0xC7000000, 15, "Ch 16 [AUX12]:"},
      {0xC7000000, -1, ""},
      {0x00000005, 4, "Ch 5 [CAM P]:"},
      {0x00000005, 5, "Ch 6 [AUX2]:"},
      {0x00000600, 5, "Ch 6 [CAM R]:"},
      {0x00070000, 6, "Ch 7 [CAM Y]:"},
      {0x00030003, 2, "Ch 3 [CAM Y]:"}, // pitch and yaw on channel 3: yaw wins
      {0x00000707, 6, "Ch 7 [CAM R]:"}, // roll wins over pitch
      {0x00000000, 0, "Ch 1 [AEL]:"},   // number 0 names no channel
      {0xFFE0E0E0, 0, "Ch 1 [AEL]:"},   // only bits 0-4, 8-12, 16-20 are channel numbers
      {0x00000000, INT_MAX, "Ch 2147483648 [AUX2147483644]:"},
   };
   for ( const auto& c : cases )
   {
      Model model;
      model.camera_rc_control = c.cameraControl;
      // The longest expected name, for INT_MAX, has 30 characters and a terminator, so it just
      // fits.
      char out[32];
      // Filled with z so that a missing terminator fails the comparison, also for channel -1,
      // which must write an empty string.
      memset(out, 'z', sizeof(out));
      model.get_rc_channel_name(c.channel, out);
      EXPECT_STREQ(c.expected, out) << std::hex << c.cameraControl << std::dec << " channel " << c.channel;
   }
   Model model;
   model.get_rc_channel_name(1, nullptr);
}

// A vehicle with a data slot on 5745 MHz and a video slot on 2472 MHz.
Model vehicleModel()
{
   Model m;
   strcpy(m.vehicle_name, "Falcon");
   m.vehicle_id = 0xA1B2C3D4u;
   m.vehicle_type = 2;
   m.telemetry_flags = 13;
   m.radio_interfaces_count = 2;
   // Only the slots are set here, not the active_frequency fields, so packing a header has to work
   // those out first.
   m.interface_frequency[0] = 5745;
   m.interface_flags[0] = RADIO_FLAGS_DATA;
   m.interface_frequency[1] = 2472;
   m.interface_flags[1] = RADIO_FLAGS_VIDEO;
   return m;
}

t_packet_header_zarn_telemetry_extended freshHeader(uint16_t flags, uint8_t version)
{
   // Filled with a pattern before the reset, so a field that the reset leaves alone holds 0x5C
   // bytes instead of a harmless-looking zero.
   t_packet_header_zarn_telemetry_extended header;
   memset(&header, 0x5C, sizeof(header));
   packet_header_zarn_telemetry_extended_reset(&header);
   header.flags = flags;
   header.version = version;
   return header;
}

TEST(TelemetryExchange, VehicleRecordReadBackByController)
{
   Model vehicle = vehicleModel();
   t_packet_header_zarn_telemetry_extended header = freshHeader(0x0003, 0x55);
   vehicle.populateVehicleTelemetryData(&header);

   // Read as raw bytes to pin the layout sent over the air: flags at 0, version at 2, vehicle id
   // at 3, type at 7, 16 name bytes at 8 and four 16-bit frequencies from 24, all low byte first.
   const uint8_t* h = (const uint8_t*)&header;
   EXPECT_EQ(0x000B, h[0] | (h[1] << 8)) << "bit 0x08 added, other bits kept";
   EXPECT_EQ(0x55, h[2]) << "version untouched";
   EXPECT_EQ(0, memcmp(h + 3, "\xD4\xC3\xB2\xA1", 4));
   EXPECT_EQ(2, h[7]);
   EXPECT_EQ(0, memcmp(h + 8, "Falcon\0\0\0\0\0\0\0\0\0\0", 16));
   // primary 5745, secondary 2472, video 2472, data 5745, little-endian
   EXPECT_EQ(0, memcmp(h + 24, "\x71\x16\xA8\x09\xA8\x09\x71\x16", 8));
   EXPECT_EQ(5745, vehicle.active_frequency_primary) << "derived frequencies computed when missing";

   Model controller;
   controller.sw_version = 0x0401;
   controller.telemetry_flags = 5;
   controller.radio_interfaces_count = 4;
   controller.active_frequency_relay = 2412;
   controller.populateFromVehicleTelemetryData(&header);

   EXPECT_EQ(0xA1B2C3D4u, controller.vehicle_id);
   EXPECT_STREQ("Falcon", controller.vehicle_name);
   EXPECT_EQ(2, controller.vehicle_type);
   // The header carries only bit 0x08 of these flags: the controller's own 5 plus 8 gives 13,
   // which equals the vehicle's value only because the other bits already agreed.
   EXPECT_EQ(13u, controller.telemetry_flags);
   EXPECT_EQ(0x0532, controller.sw_version);
   EXPECT_EQ(5745, controller.active_frequency_primary);
   EXPECT_EQ(2472, controller.active_frequency_secondary);
   EXPECT_EQ(2472, controller.active_frequency_video);
   EXPECT_EQ(5745, controller.active_frequency_data);
   EXPECT_EQ(0, controller.active_frequency_relay);
   ASSERT_EQ(2, controller.radio_interfaces_count);
   EXPECT_EQ(5745, controller.interface_frequency[0]);
   EXPECT_EQ((uint32_t)RADIO_FLAGS_DATA, controller.interface_flags[0]);
   EXPECT_EQ(2472, controller.interface_frequency[1]);
   EXPECT_EQ((uint32_t)RADIO_FLAGS_VIDEO, controller.interface_flags[1]);
   EXPECT_STREQ("airplane Falcon", controller.getLongName());
}

TEST(TelemetryExchange, FlagBit08TravelsBothWays)
{
   // The bit is copied, so it is cleared as well as set, and its neighbours stay. Row two: the
   // vehicle's 5 lacks 0x08, so 0xFFFF goes out as 0xFFF7 and the controller's 0x0D drops to 0x05.
   const struct
   {
      uint32_t vehicleFlags;
      uint16_t headerFlags;
      uint16_t sentFlags;
      uint32_t controllerFlags;
      uint32_t received;
   } cases[] = {
      {13, 0x0000, 0x0008, 0x05, 0x0D},
      {5, 0xFFFF, 0xFFF7, 0x0D, 0x05},
      {0x08, 0x0100, 0x0108, 0xFFFFFFF7, 0xFFFFFFFF},
   };
   for ( const auto& c : cases )
   {
      Model vehicle = vehicleModel();
      vehicle.telemetry_flags = c.vehicleFlags;
      t_packet_header_zarn_telemetry_extended header = freshHeader(c.headerFlags, 0);
      vehicle.populateVehicleTelemetryData(&header);
      EXPECT_EQ(c.sentFlags, header.flags) << c.vehicleFlags;
      Model controller;
      controller.telemetry_flags = c.controllerFlags;
      controller.populateFromVehicleTelemetryData(&header);
      EXPECT_EQ(c.received, controller.telemetry_flags) << c.vehicleFlags;
   }
}

TEST(TelemetryExchange, SoftwareVersionFromTheHeader)
{
   // The high four bits become the major byte and the low four, times ten, the minor byte: 0x55
   // gives 5 and 50, so 0x0532; 0x61 gives 6 and 10, so 0x060A. Version 0 leaves the controller's
   // old value, 0x0401.
   const struct
   {
      uint8_t version;
      int32_t expected;
   } cases[] = {{0x55, 0x0532}, {0x00, 0x0401}, {0x61, 0x060A}, {0x10, 0x0100}};
   for ( const auto& c : cases )
   {
      t_packet_header_zarn_telemetry_extended header = freshHeader(0, c.version);
      Model controller;
      controller.sw_version = 0x0401;
      controller.populateFromVehicleTelemetryData(&header);
      EXPECT_EQ(c.expected, controller.sw_version) << std::hex << (int)c.version;
   }
}

TEST(TelemetryExchange, RadioSlotsRebuiltFromTheFrequencies)
{
   // The slots' roles aren't sent: with two different frequencies the first slot gets data and the
   // second video, whichever band they are in. A secondary that is 0 or equal to the primary
   // leaves one slot for both, and the active secondary becomes 0.
   const struct
   {
      uint16_t primary, secondary;
      int count;
      uint32_t flags0;
      int32_t activeSecondary;
   } cases[] = {
      {5745, 2472, 2, RADIO_FLAGS_DATA, 2472},
      {5745, 5745, 1, RADIO_FLAGS_VIDEO_AND_DATA, 0},
      {5745, 0, 1, RADIO_FLAGS_VIDEO_AND_DATA, 0},
      {2412, 5805, 2, RADIO_FLAGS_DATA, 5805},
   };
   for ( const auto& c : cases )
   {
      t_packet_header_zarn_telemetry_extended header = freshHeader(0, 0);
      const uint16_t frequencies[4] = {c.primary, c.secondary, 0, 0};
      memcpy((uint8_t*)&header + 24, frequencies, sizeof(frequencies));
      Model controller;
      controller.populateFromVehicleTelemetryData(&header);
      SCOPED_TRACE(std::to_string(c.primary) + "/" + std::to_string(c.secondary));
      ASSERT_EQ(c.count, controller.radio_interfaces_count);
      EXPECT_EQ(c.primary, controller.interface_frequency[0]);
      EXPECT_EQ(c.flags0, controller.interface_flags[0]);
      EXPECT_EQ(c.activeSecondary, controller.active_frequency_secondary);
      if ( 2 == c.count )
      {
         EXPECT_EQ(c.secondary, controller.interface_frequency[1]);
         EXPECT_EQ((uint32_t)RADIO_FLAGS_VIDEO, controller.interface_flags[1]);
      }
   }
}

TEST(TelemetryExchange, NamesAreCutTo15CharactersBothWays)
{
   // A vehicle name using all 16 bytes (no terminator) goes out as 15 characters.
   Model vehicle = vehicleModel();
   memcpy(vehicle.vehicle_name, "ABCDEFGHIJKLMNOP", 16);
   t_packet_header_zarn_telemetry_extended header = freshHeader(0, 0);
   // The q bytes make sure that the packing itself writes the terminator into byte 16.
   memset(header.vehicle_name, 'q', sizeof(header.vehicle_name));
   vehicle.populateVehicleTelemetryData(&header);
   EXPECT_EQ(0, memcmp("ABCDEFGHIJKLMNO\0", header.vehicle_name, 16));

   // A header from the air with no terminator in its name field.
   memset(header.vehicle_name, 'W', sizeof(header.vehicle_name));
   Model controller;
   controller.populateFromVehicleTelemetryData(&header);
   EXPECT_EQ(std::string(15, 'W'), std::string(controller.vehicle_name));

   vehicle.populateVehicleTelemetryData(nullptr);
   controller.populateFromVehicleTelemetryData(nullptr);
   EXPECT_EQ(std::string(15, 'W'), std::string(controller.vehicle_name));
}

// ---------------------------------------------------------------------------------------
// Flight statistics. Frames are written at the byte offsets of the flight-controller header.

struct Second
{
   bool armed;
   // Flight time, distance and flight charge count only while armed with a counter above 2.
   uint32_t counter;
   uint16_t voltage;
   uint16_t current;
   double altitude1; // metres, offset 18
   double altitude2; // metres, offset 22
   uint32_t distanceCm;
   double speed; // metres per second
};

t_packet_header_fc_telemetry frame(const Second& s)
{
   uint8_t bytes[sizeof(t_packet_header_fc_telemetry)];
   // The bytes not set below stay non-zero, so a field read from a wrong offset gives an odd value
   // rather than a plausible 0.
   memset(bytes, 0x3C, sizeof(bytes));
   // The two values differ only in bit 0x80, the armed flag; a check of another bit would see no
   // difference.
   bytes[2] = s.armed ? 0xFF : 0x7F;
   // memcpy because offsets such as 3 aren't aligned for a 32-bit store.
   auto put32 = [&](int offset, uint32_t v) { memcpy(bytes + offset, &v, 4); };
   auto put16 = [&](int offset, uint16_t v) { memcpy(bytes + offset, &v, 2); };
   put32(3, s.counter);
   put16(8, s.voltage);
   put16(10, s.current);
   // Sent as hundredths with 1000 added, so values below zero fit an unsigned field: 12 m becomes
   // 101200. The 0.5 rounds, as the cast alone would cut off.
   put32(18, (uint32_t)((s.altitude1 + 1000.0) * 100.0 + 0.5));
   put32(22, (uint32_t)((s.altitude2 + 1000.0) * 100.0 + 0.5));
   put32(26, s.distanceCm);
   put32(42, (uint32_t)((s.speed + 1000.0) * 100.0 + 0.5));
   t_packet_header_fc_telemetry fc;
   memcpy(&fc, bytes, sizeof(fc));
   return fc;
}

const Second kFlight[] = {
   // armed  counter voltage current alt18 alt22 distance speed
   {false, 0, 900, 1000, 10, 50, 0, 0},    // on the ground, 900 is no battery reading
   {true, 2, 12600, 1000, 12, 55, 100, 4}, // armed, counter not yet above 2
   {true, 3, 12400, 2000, 20, 70, 500, 5}, // flying
   {true, 4, 12300, 359, 30, 65, 1500, 10}, {false, 5, 12500, 0, 25, 60, 900, 3}, // disarmed again
};

TEST(FlightStats, ScriptedFlight)
{
   // osd_option_2 picks the altitude field. The two columns peak in different rows, 30 in the
   // fourth and 70 in the third, so a mix-up changes the result.
   const struct
   {
      bool osdOption2;
      uint32_t maxAltitude;
   } sources[] = {{true, 30}, {false, 70}};
   for ( const auto& source : sources )
   {
      SCOPED_TRACE(source.osdOption2 ? "altitude at 18" : "altitude at 22");
      Model m;
      m.osd_option_2 = source.osdOption2;
      m.stats_total_on_time = 1000;
      m.stats_total_flight_time = 100;
      m.stats_total_flight_distance = 70000;
      m.stats_total_mah = 40;
      m.stats_total_max_altitude = 50;  // above one of the flights, below the other
      m.stats_total_max_distance = 200; // above this flight
      m.stats_total_max_current = 1500;
      m.stats_total_min_voltage = 11000;
      for ( const Second& s : kFlight )
      {
         t_packet_header_fc_telemetry fc = frame(s);
         m.updateStatsEverySecond(&fc);
      }
      EXPECT_EQ(5u, m.stats_current_on_time);
      EXPECT_EQ(1005u, m.stats_total_on_time);
      EXPECT_EQ(2u, m.stats_current_flight_time);
      EXPECT_EQ(102u, m.stats_total_flight_time);
      EXPECT_EQ(1500u, m.stats_current_flight_distance) << "5 m/s then 10 m/s, one second each";
      EXPECT_EQ(71500u, m.stats_total_flight_distance);
      // Each row's current divided by 360 and cut: 1000 gives 2, 2000 gives 5, 359 gives 0.
      // Seconds on the ground count here too.
      EXPECT_EQ(2u + 2u + 5u + 0u + 0u, m.stats_current_total_mah);
      EXPECT_EQ(40u + 9u, m.stats_total_mah);
      // The second row is armed, but its counter is only 2, so its charge of 2 is left out; the 5
      // comes from the third row alone.
      EXPECT_EQ(5u, m.stats_current_flight_mah) << "only the armed seconds";
      EXPECT_EQ(source.maxAltitude, m.stats_current_max_altitude);
      EXPECT_EQ(std::max(50u, source.maxAltitude), m.stats_total_max_altitude);
      // The frame has centimetres and the statistic metres: 1500 becomes 15.
      EXPECT_EQ(15u, m.stats_current_max_distance);
      EXPECT_EQ(200u, m.stats_total_max_distance);
      EXPECT_EQ(2000u, m.stats_current_max_current);
      EXPECT_EQ(2000u, m.stats_total_max_current);
      EXPECT_EQ(12300u, m.stats_current_min_voltage);
      EXPECT_EQ(11000u, m.stats_total_min_voltage);
   }
}

TEST(FlightStats, ChargePerSecondIsCurrentOver360Truncated)
{
   const struct
   {
      uint16_t current;
      uint32_t mah;
   } cases[] = {{0, 0}, {359, 0}, {360, 1}, {1000, 2}, {65535, 182}};
   for ( const auto& c : cases )
   {
      Model m;
      t_packet_header_fc_telemetry fc = frame({true, 3, 12000, c.current, 0, 0, 0, 0});
      m.updateStatsEverySecond(&fc);
      // The same frame again shows that remainders aren't carried over: twice 359 stays 0, though
      // 718 over 360 would give 1.
      m.updateStatsEverySecond(&fc);
      EXPECT_EQ(2 * c.mah, m.stats_current_total_mah) << c.current;
      EXPECT_EQ(2 * c.mah, m.stats_current_flight_mah) << c.current;
   }
}

TEST(FlightStats, MinimumVoltageCountsOnlyReadingsAbove1000)
{
   // 100000 is the starting value and stays until a reading counts; 1000 itself doesn't, 1001
   // does. The frames are unarmed, so readings on the ground count as well.
   const struct
   {
      std::vector<uint16_t> voltages;
      uint32_t minimum;
   } cases[] = {{{900}, 100000}, {{1000}, 100000}, {{0, 1001}, 1001}, {{900, 12600, 500, 12100, 12400}, 12100}};
   for ( const auto& c : cases )
   {
      Model m;
      for ( uint16_t v : c.voltages )
      {
         t_packet_header_fc_telemetry fc = frame({false, 0, v, 0, 0, 0, 0, 0});
         m.updateStatsMaxCurrentVoltage(&fc);
      }
      EXPECT_EQ(c.minimum, m.stats_current_min_voltage) << c.voltages.size();
      EXPECT_EQ(c.minimum, m.stats_total_min_voltage) << c.voltages.size();
   }
}

TEST(FlightStats, DistanceNeverWrapsBelowZero)
{
   // A speed encoded below zero takes distance away; the counters stop at 0.
   Model m;
   m.stats_current_flight_distance = 300;
   m.stats_total_flight_distance = 100000;
   // -5 m/s for one second takes 500 cm away: 100000 becomes 99500, but 300 less 500 must stop at
   // 0, where unsigned arithmetic would wrap to 4294967096.
   t_packet_header_fc_telemetry fc = frame({true, 9, 12000, 0, 0, 0, 0, -5});
   m.updateStatsEverySecond(&fc);
   EXPECT_EQ(0u, m.stats_current_flight_distance);
   EXPECT_EQ(99500u, m.stats_total_flight_distance);
}

TEST(FlightStats, NullHeaderChangesNothing)
{
   Model m;
   m.updateStatsEverySecond(nullptr);
   m.updateStatsMaxCurrentVoltage(nullptr);
   EXPECT_EQ(0u, m.stats_current_on_time);
   // Still the starting value, so the call without a frame recorded no reading.
   EXPECT_EQ(100000u, m.stats_current_min_voltage);
}

} // namespace
