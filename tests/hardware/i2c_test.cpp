// I2C bus listing and device probing on the simulated board.
#include <zarn/i2c.h>
#include "hw_board_fixture.h"

#include <string>
#include <vector>

using hwtest::contains;
using hwtest::count;
using simboard::Board;

namespace {

// Adds nothing to the shared fixture except the suite name. GoogleTest builds a new fixture object
// for each test, so the board set up in one test is not the object used by the next.
class I2C : public hwtest::OnBoard
{};

} // namespace

TEST_F(I2C, Ina219OnBus1)
{
   // 0x40 answers the probe, while the UU prefix marks an address that a kernel driver holds.
   board.revision(simboard::kPiZero2).i2c(1, {"0x40", "UU0x1b"});
   // These two checks must stay ahead of the first device query, because that query fills the bus
   // list.
   EXPECT_EQ(hardware_get_i2c_busses_count(), 0); // no enumeration on these two
   EXPECT_EQ(hardware_get_i2c_bus_info(0), nullptr);

   // This query runs the enumeration, and the bus count and bus record checked below depend on it.
   EXPECT_EQ(hardware_has_i2c_device_id(0x40), 1);
   ASSERT_EQ(hardware_get_i2c_busses_count(), 1);
   const hw_i2c_bus_info_t* bus = hardware_get_i2c_bus_info(0);
   ASSERT_NE(bus, nullptr);
   EXPECT_EQ(bus->busNumber, 1);
   EXPECT_STREQ(bus->szName, "i2c-1");
   EXPECT_EQ(hardware_get_i2c_device_bus_number(0x40), 1);
   EXPECT_EQ(hardware_has_i2c_device_id(0x1b), 0); // claimed by a kernel driver (UU)
   // 0x41 is a known sensor address but nothing answers there, so the bus number is -1, just as
   // for 0x80, which is out of range.
   EXPECT_EQ(hardware_get_i2c_device_bus_number(0x41), -1);
   EXPECT_EQ(hardware_has_i2c_device_id(0x80), 0);
   EXPECT_EQ(hardware_get_i2c_device_bus_number(0x80), -1);
   // The marks are 0 or 1, so their sum is the number of devices on the bus. A sum of 1 shows that
   // neither the UU address nor a neighbour of 0x40 was marked.
   int marked = 0;
   for ( int a = 0; a < 128; a++ )
      marked += bus->devices[a];
   EXPECT_EQ(marked, 1);

   // Eight row probes with the exact ranges.
   std::vector<std::string> expected;
   // The first row starts at 0x03 and the last ends at 0x77, the default limits of i2cdetect,
   // which leave out the reserved addresses at both ends.
   for ( const char* range :
         {"0x03 0x0F", "0x10 0x1F", "0x20 0x2F", "0x30 0x3F", "0x40 0x4F", "0x50 0x5F", "0x60 0x6F", "0x70 0x77"} )
      expected.push_back(std::string("i2cdetect -y 1 ") + range);
   EXPECT_EQ(board.calls("i2cdetect"), expected);

   std::string log = systemLog();
   EXPECT_TRUE(contains(log, "HwTest: Hardware: Enumerating I2C busses...\n"));
   EXPECT_TRUE(contains(log, "HwTest: Hardware: Founc I2C buss: /dev/i2c-1\n"));
   EXPECT_TRUE(contains(log, "HwTest: Hardware: Found 1 I2C busses.\n"));
   EXPECT_TRUE(contains(log, "HwTest: Found I2C Device on bus i2c-1 at address 0x40\n"));
   EXPECT_TRUE(contains(log, "HwTest: Hardware: Found 1 I2C devices.\n"));
   EXPECT_FALSE(contains(log, "Executing command: i2cdetect")); // probes run silently

   // Once per process.
   hardware_enumerate_i2c_busses();
   // A second enumeration would have brought the number of probes to 16.
   EXPECT_EQ(board.calls("i2cdetect").size(), 8u);
}

TEST_F(I2C, QueriesEnumerateFirstAlsoForAddressesOutOfRange)
{
   board.revision(simboard::kPiZero2).i2c(1, {"0x40"});
   // 0x80 is refused, yet the count of 1 on the next line shows that the enumeration ran before
   // the range check.
   EXPECT_EQ(hardware_has_i2c_device_id(0x80), 0);
   EXPECT_EQ(hardware_get_i2c_busses_count(), 1);
   EXPECT_EQ(hardware_get_i2c_bus_info(0)->devices[0x40], 1);
   EXPECT_EQ(hardware_get_i2c_device_bus_number(-1), -1);
}

TEST_F(I2C, Pi4Bus0IsProbedOnlyAtTheCameraAddresses)
{
   // 0x50 answers on both busses, so the bus reported for it reveals whether bus 0 was probed
   // there.
   board.revision(simboard::kPi4B).i2c(0, {"0x36", "0x50"}).i2c(1, {"0x50"});
   hardware_enumerate_i2c_busses();
   EXPECT_EQ(hardware_get_i2c_device_bus_number(0x36), 0);
   EXPECT_EQ(hardware_get_i2c_device_bus_number(0x50), 1);
   const hw_i2c_bus_info_t* bus0 = hardware_get_i2c_bus_info(0);
   ASSERT_NE(bus0, nullptr);
   EXPECT_EQ(bus0->devices[0x50], 0);
   auto calls = board.calls("i2cdetect");
   // Three single-address probes on bus 0 plus the eight rows of bus 1.
   ASSERT_EQ(calls.size(), 3u + 8u);
   EXPECT_EQ(
      std::vector<std::string>(calls.begin(), calls.begin() + 3),
      (std::vector<std::string>{"i2cdetect -y 0 0x0F 0x0F", "i2cdetect -y 0 0x36 0x36", "i2cdetect -y 0 0x3B 0x3B"}));
   std::string log = systemLog();
   EXPECT_TRUE(contains(log, "HwTest: Pi4: Searching for device on bus 0 at address: 0x36\n"));
   EXPECT_EQ(count(log, "Pi4: Searching"), 3);
   // The two are 0x36 on bus 0 and 0x50 on bus 1. The 0x50 on bus 0 was not asked for and is not
   // counted.
   EXPECT_TRUE(contains(log, "HwTest: Hardware: Found 2 I2C devices.\n"));
}

TEST_F(I2C, AtMostTenBussesInProbingOrder)
{
   // Twelve busses are added in falling order, so the rising order of the result comes from the
   // enumeration itself. 22 and 23 are the last in that order and fall outside the limit of ten.
   for ( int n : {23, 22, 21, 20, 13, 12, 11, 10, 3, 2, 1, 0} )
      board.i2c(n);
   board.revision(simboard::kPi3BPlus);
   hardware_enumerate_i2c_busses();
   ASSERT_EQ(hardware_get_i2c_busses_count(), 10);
   std::vector<int> numbers;
   for ( int i = 0; i < 10; i++ )
      numbers.push_back(hardware_get_i2c_bus_info(i)->busNumber);
   EXPECT_EQ(numbers, (std::vector<int>{0, 1, 2, 3, 10, 11, 12, 13, 20, 21}));
   EXPECT_EQ(hardware_get_i2c_bus_info(10), nullptr);
   EXPECT_EQ(hardware_get_i2c_bus_info(-1), nullptr);
   EXPECT_EQ(board.calls("i2cdetect").size(), 80u); // not a Pi 4: bus 0 gets its eight rows too
}

TEST_F(I2C, CameraRecheckOnlyAddsMarks)
{
   board.revision(simboard::kPiZero2).i2c(0, {"0x40"});
   hardware_recheck_i2c_cameras(); // first call enumerates
   EXPECT_EQ(hardware_has_i2c_device_id(0x40), 1);
   EXPECT_EQ(hardware_has_i2c_device_id(0x3B), 0);

   // The sensor leaves, a VEYE camera arrives.
   Board::write(Board::runDir() + "/data/i2c/0", "0x3b\n");
   // Drops the eight row probes of the first enumeration, so the list compared below holds only
   // what the re-check runs.
   board.clearCalls();
   hardware_recheck_i2c_cameras();
   EXPECT_EQ(hardware_has_i2c_device_id(0x3B), 1);
   EXPECT_EQ(hardware_has_i2c_device_id(0x40), 1); // never cleared by a re-check
   // The re-check asks for the three camera addresses only. It gets no news about 0x40, and the
   // mark of the departed sensor stays.
   EXPECT_EQ(board.calls("i2cdetect"), (std::vector<std::string>{"i2cdetect -y 0 0x0F 0x0F", "i2cdetect -y 0 0x36 0x36",
                                                                 "i2cdetect -y 0 0x3B 0x3B"}));
   std::string log = systemLog();
   EXPECT_TRUE(contains(log, "HwTest: Searching for camera device on bus 0 at address: 0x3B\n"));
   EXPECT_TRUE(contains(log, "HwTest: Found I2C Camera Device on bus i2c-0 at address 0x3B\n"));
}

TEST_F(I2C, NoBussesNoTool)
{
   // The board has no bus here. The enumeration still completes and logs its total, and later
   // device queries answer 0.
   hardware_enumerate_i2c_busses();
   EXPECT_EQ(hardware_get_i2c_busses_count(), 0);
   EXPECT_EQ(hardware_has_i2c_device_id(0x0F), 0);
   EXPECT_TRUE(contains(systemLog(), "HwTest: Hardware: Found 0 I2C devices.\n"));
}
