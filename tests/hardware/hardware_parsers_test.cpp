// Pure parsers and tables of the hardware and i2c modules: tool answers in, results out.
#include <zarn/hardware.h>
#include <zarn/i2c.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Turns the parser's C interface into a vector: it fills the caller's array and returns how many
// entries it wrote, so only the first n are copied. Sixteen slots are enough because the widest
// range a case asks for is one table row, such as 0x40 to 0x4F.
std::vector<int> parseProbe(const std::string& answer, int first, int last)
{
   int found[16];
   int n = hardware_i2c_parse_probe_answer(answer.c_str(), (int)answer.size(), first, last, found, 16);
   return std::vector<int>(found, found + n);
}

// The word list the probe pipeline makes of an i2cdetect table: headings, then each row label
// followed by the addresses that answered (-- and UU cells vanish).
const std::string kHeadings = "0\n1\n2\n3\n4\n5\n6\n7\n8\n9\na\nb\nc\nd\ne\nf\n";

} // namespace

// Each case feeds a word list and a range. For 0x40 to 0x4F, the words 00 10 20 30 40 40 41 50
// give 0x40 and 0x41: the first 40 is the row label, the second is a cell, and 50 is the next
// label and stops the search.
TEST(I2CParser, ReadsTheAddressesOfTheProbedRowOnly)
{
   struct Case
   {
      const char* name;
      std::string answer;
      int first, last;
      std::vector<int> expected;
   };
   // In the 0x70 case no further label follows, so the end of the text closes the row. The
   // single-digit headings must not be taken for addresses, and text without the wanted row gives
   // an empty result, not an error.
   const Case cases[] = {
      {"row 0, nothing", kHeadings + "00\n10\n20\n30\n40\n50\n60\n70", 0x03, 0x0F, {}},
      {"row 0, HDMI bridge", kHeadings + "00\n0f\n10\n20\n30\n40\n50\n60\n70", 0x03, 0x0F, {0x0F}},
      {"row 4, two sensors", kHeadings + "00\n10\n20\n30\n40\n40\n41\n50\n60\n70", 0x40, 0x4F, {0x40, 0x41}},
      // A cell equal to its row label is an address, the next row's label ends the parse.
      {"row 1, cell 0x10", kHeadings + "00\n10\n10\n18\n20\n30\n40\n50\n60\n70", 0x10, 0x1F, {0x10, 0x18}},
      {"row 7 ends at 0x77", kHeadings + "00\n10\n20\n30\n40\n50\n60\n70\n70\n77", 0x70, 0x77, {0x70, 0x77}},
      {"single address probe", kHeadings + "00\n10\n20\n30\n36\n40\n50\n60\n70", 0x36, 0x36, {0x36}},
      // Addresses outside first..last in the row are not devices of this probe.
      {"single address, neighbour", kHeadings + "00\n10\n20\n30\n3b\n40\n50\n60\n70", 0x36, 0x36, {}},
      {"blanks instead of newlines", "0 1 2 3 4 5 6 7 8 9 a b c d e f 00 10 20 30 40 40 50 60 70", 0x40, 0x4F, {0x40}},
      {"empty", "", 0x03, 0x0F, {}},
      {"error text only", "Error", 0x03, 0x0F, {}},
   };
   for ( const Case& c : cases )
      EXPECT_EQ(parseProbe(c.answer, c.first, c.last), c.expected) << c.name;
}

TEST(I2CParser, BoundedByLengthAndOutputSize)
{
   std::string answer = kHeadings + "00\n10\n20\n30\n40\n40\n41\n42\n43\n50";
   int found[2] = {-1, -1};
   // The row holds four sensors but the output has room for two. The return value is the number
   // stored, not the number present.
   EXPECT_EQ(hardware_i2c_parse_probe_answer(answer.c_str(), (int)answer.size(), 0x40, 0x4F, found, 2), 2);
   EXPECT_EQ(found[0], 0x40);
   EXPECT_EQ(found[1], 0x41);
   // Only the first length bytes count: the text is cut before the sensors' row.
   std::string cut = kHeadings + "00\n10\n20\n30\n40\n41";
   // Taking 3 off the length drops the newline and "41". The last word left is the row label 40,
   // which is no device on its own.
   EXPECT_EQ(hardware_i2c_parse_probe_answer(cut.c_str(), (int)cut.size() - 3, 0x40, 0x4F, found, 2), 0);
   // A null text gives 0 even though the length passed with it is 10.
   EXPECT_EQ(hardware_i2c_parse_probe_answer(nullptr, 10, 0x40, 0x4F, found, 2), 0);
}

// The name lookup and the known flag must agree: an address that is not known is named "Unknown".
// 0x42 lies right after the two sensor addresses, and 0x80 is the first value beyond 7-bit
// addressing.
TEST(I2CNames, KnownDevicesAndNames)
{
   struct
   {
      int address;
      int known;
      const char* name;
   } cases[] = {
      {0x0F, 1, "Camera HDMI"},
      {0x18, 1, "RC Input"},
      {0x19, 1, "Pico Extender"},
      {0x36, 1, "Camera CSI"},
      {0x3B, 1, "Camera Veye"},
      {0x40, 1, "Current Sensor INA219"},
      {0x41, 1, "Current Sensor INA219"},
      {0x42, 0, "Unknown"},
      {0x00, 0, "Unknown"},
      {0x80, 0, "Unknown"},
   };
   for ( const auto& c : cases )
   {
      // The function takes no buffer size, so the caller must provide the room. "Current Sensor
      // INA219" has 21 characters and needs all 22 bytes with its terminator. The "x" shows up if
      // nothing is written.
      char name[22] = "x";
      hardware_get_i2c_device_name(c.address, name);
      EXPECT_STREQ(name, c.name) << c.address;
      EXPECT_EQ(hardware_is_known_i2c_device(c.address), c.known) << c.address;
   }
   // Passes by returning: a null output buffer has to be tolerated.
   hardware_get_i2c_device_name(0x40, nullptr);
}

TEST(BoardRevision, ExactLowerCaseTable)
{
   // Several revisions may share one board number, as a03111 and d03114 both give 20. Zero means
   // unknown in both result columns, but a known board can also have wifi 0, so only the board
   // column tells whether the revision was found.
   struct
   {
      const char* revision;
      int board;
      int wifi;
   } cases[] = {
      {"2900093", 1, 0},
      {"2920092", 1, 0},
      {"29000c1", 2, 3},
      {"2902120", 3, 0},
      {"2a01040", 5, 0},
      {"2a01041", 6, 0},
      {"2a22042", 7, 0},
      {"29020e0", 10, 3},
      {"2a52082", 15, 2},
      {"2a020d3", 16, 3},
      {"a03111", 20, 3},
      {"d03114", 20, 3},
      // Without the leading 2, upper case, or with trailing text the code is unknown.
      {"a02082", 0, 0},
      {"C03111", 0, 0},
      {"c03111 ", 0, 0},
      {"", 0, 0},
   };
   for ( const auto& c : cases )
   {
      EXPECT_EQ(hardware_board_type_from_revision(c.revision), c.board) << c.revision;
      EXPECT_EQ(hardware_wifi_type_from_revision(c.revision), c.wifi) << c.revision;
   }
   EXPECT_EQ(hardware_board_type_from_revision(nullptr), 0);
   EXPECT_STREQ(hardware_get_board_name(20), "Raspberry Pi 4B");
   EXPECT_STREQ(hardware_get_board_name(3), "Raspberry Pi Zero 2");
   // 4 lies between the numbers 3 and 5 used above but has no name, so a number inside the range
   // still needs the "N/A" fallback.
   EXPECT_STREQ(hardware_get_board_name(4), "N/A");
   EXPECT_STREQ(hardware_get_board_name(0), "N/A");
   EXPECT_STREQ(hardware_get_wifi_name(3), "AG");
   // No revision in the table above yields wifi type 1, so its text is checked only here.
   EXPECT_STREQ(hardware_get_wifi_name(1), "A");
   EXPECT_STREQ(hardware_get_wifi_name(0), "N/A");
}

TEST(CameraAnswers, VeyeDeviceIdAndFirmwareCamera)
{
   // The id is what follows the phrase, without its "0x" and without the line ending; text before
   // the phrase is skipped. "device id is 6" has exactly 14 characters and fails, while a second
   // blank makes it 15 and lets the same digit through.
   struct
   {
      const char* answer;
      int ok;
      const char* id;
   } cases[] = {
      {"w: 0x3b\r\ndevice id is 0x33\n", 1, "33"},
      {"device id is 0x06\r\n", 1, "06"},
      {"device id is 6", 0, ""}, // not longer than 14 characters
      {"device id is  6", 1, "6"},
      {"device id is 0x", 0, ""}, // no digits end the text
      {"i2c read failed\n", 0, ""},
      {"", 0, ""},
   };
   for ( const auto& c : cases )
   {
      // The "zz" makes sure that a failed parse empties the buffer and does not leave the old
      // content behind.
      char id[8] = "zz";
      EXPECT_EQ(hardware_parse_veye_device_id(c.answer, id, sizeof(id)), c.ok) << c.answer;
      EXPECT_STREQ(id, c.id) << c.answer;
   }
   // Three bytes hold two digits and the terminator. An id that is too long is cut to "12" and
   // still counts as success.
   char small[3];
   EXPECT_EQ(hardware_parse_veye_device_id("device id is 0x12345678", small, sizeof(small)), 1);
   EXPECT_STREQ(small, "12");

   // The answer is a flag, not a count: two detected cameras also give 1. Only the detected value
   // decides, since supported=1 with detected=0 gives 0.
   EXPECT_EQ(hardware_parse_vcgencmd_camera("supported=1 detected=1\n"), 1);
   EXPECT_EQ(hardware_parse_vcgencmd_camera("supported=2 detected=2, libcamera interfaces=0\n"), 1);
   EXPECT_EQ(hardware_parse_vcgencmd_camera("supported=1 detected=0\n"), 0);
   EXPECT_EQ(hardware_parse_vcgencmd_camera(nullptr), 0);
}

TEST(IwAnswers, MacAddressNormalised)
{
   // Colons are dropped and letters raised to upper case. The cut comes before the colons go: the
   // first 19 characters of the long address are 00:c0:ca:ab:cd:ef:0, which leaves the 13
   // characters 00C0CAABCDEF0.
   struct
   {
      const char* answer;
      int ok;
      const char* mac;
   } cases[] = {
      {"\taddr 00:c0:ca:ab:cd:ef\n", 1, "00C0CAABCDEF"},
      {"addr 00:C0:CA:11:22:33", 1, "00C0CA112233"},
      {"\taddr 00:c0:ca:ab:cd:ef:01:02:03\n", 1, "00C0CAABCDEF0"}, // cut at 19 characters
      {"\taddr\n", 0, ""},
      {"", 0, ""},
   };
   for ( const auto& c : cases )
   {
      // 20 bytes leave room for 19 characters and the terminator, which sets the cut in the long
      // case.
      char mac[20] = "zz";
      EXPECT_EQ(hardware_parse_iw_mac(c.answer, mac, sizeof(mac)), c.ok) << c.answer;
      EXPECT_STREQ(mac, c.mac) << c.answer;
   }
}

TEST(IwAnswers, PhyIndexFromTheFirstWord)
{
   struct
   {
      const char* answer;
      int ok;
      int index;
      const char* word;
   } cases[] = {
      {"phy#3\n\tInterface wlan1\n", 1, 3, "phy#3"},
      {"phy#0\n\tInterface wlan0\n", 1, 0, "phy#0"},
      {"phy#12\n\tInterface wlan0\n", 1, 12, "phy#12"}, // re-plugged adapters count past 9
      {"\t\ttxpower 20.00 dBm\n\tInterface wlan0\n", 0, -1, "txpower"},
      {"", 0, -1, ""},
   };
   for ( const auto& c : cases )
   {
      // The index must still read -1 after a failed parse. The word is delivered even then, as
      // "txpower" shows, and leading tabs are not part of it.
      int index = -1;
      char word[16] = "zz";
      EXPECT_EQ(hardware_parse_iw_phy_index(c.answer, &index, word, sizeof(word)), c.ok) << c.answer;
      EXPECT_EQ(index, c.index) << c.answer;
      EXPECT_STREQ(word, c.word) << c.answer;
   }
}

TEST(NicTables, UsbPortLabels)
{
   // The port picks the letter and a nonzero sub port is appended as a digit, so port 1 with sub
   // port 2 gives "S2". Port 10 is past the last letter and gets "X", the label for an unknown
   // port.
   struct
   {
      int port, sub;
      const char* label;
   } cases[] = {
      {0, 0, "R"}, {1, 0, "S"}, {2, 0, "A"}, {3, 0, "B"}, {9, 0, "H"}, {1, 2, "S2"}, {3, 6, "B6"}, {10, 0, "X"},
   };
   for ( const auto& c : cases )
   {
      char label[4] = "zz";
      hardware_usb_port_label(c.port, c.sub, label);
      EXPECT_STREQ(label, c.label) << c.port << "." << c.sub;
   }
}

TEST(NicTables, ExchangeSortByUsbPortLabel)
{
   const char* labels[] = {"X", "S2", "B", "R", "A1", "A", "S"};
   hw_nic_info_t nics[7] = {};
   for ( int i = 0; i < 7; i++ )
   {
      // phyIndex keeps the starting position, so the checks after the sort can tell which record
      // ended up where.
      snprintf(nics[i].szUSBPort, sizeof(nics[i].szUSBPort), "%s", labels[i]);
      nics[i].phyIndex = i;
   }
   hardware_sort_nics_by_usb_port(nics, 7);
   std::vector<std::string> sorted;
   for ( const auto& n : nics )
      sorted.push_back(n.szUSBPort);
   EXPECT_EQ(sorted, (std::vector<std::string>{"A", "A1", "B", "R", "S", "S2", "X"}));
   EXPECT_EQ(nics[2].phyIndex, 2); // whole records move

   // Equal labels: the exact exchange procedure decides their order.
   hw_nic_info_t three[3] = {};
   // One exchange brings B to the front and gives B(1), X(0), X(2). The two X labels are equal and
   // stay as they are, hence the expected indexes 1, 0, 2.
   const char* l3[] = {"X", "B", "X"};
   for ( int i = 0; i < 3; i++ )
   {
      snprintf(three[i].szUSBPort, 4, "%s", l3[i]);
      three[i].phyIndex = i;
   }
   hardware_sort_nics_by_usb_port(three, 3);
   EXPECT_EQ(three[0].phyIndex, 1);
   EXPECT_EQ(three[1].phyIndex, 0);
   EXPECT_EQ(three[2].phyIndex, 2);
}

// 0x0403, 0x0503 and 0x0603 share the low byte and differ in the high byte, which selects the
// driver text. 0x0703 has the same low byte but no driver entry, so it gives "N/A".
TEST(NicTables, TypeAndDriverTexts)
{
   EXPECT_STREQ(hardware_get_nic_type_description(0x0403), "Realtek");
   EXPECT_STREQ(hardware_get_nic_type_description(0x0101), "Ralink");
   EXPECT_STREQ(hardware_get_nic_type_description(0x0002), "Atheros");
   EXPECT_STREQ(hardware_get_nic_type_description(0x0304), "Mediatek");
   EXPECT_STREQ(hardware_get_nic_type_description(0), "N/A");
   EXPECT_STREQ(hardware_get_nic_driver_description(0x0403), "rtl88xxau");
   EXPECT_STREQ(hardware_get_nic_driver_description(0x0503), "rtl8812au");
   EXPECT_STREQ(hardware_get_nic_driver_description(0x0603), "8812au");
   EXPECT_STREQ(hardware_get_nic_driver_description(0x0101), "rt2800usb");
   EXPECT_STREQ(hardware_get_nic_driver_description(0x0304), "mt7601u");
   EXPECT_STREQ(hardware_get_nic_driver_description(0x0002), "ath9k_htc");
   EXPECT_STREQ(hardware_get_nic_driver_description(0x0703), "N/A");
}

TEST(NicNames, SafeSetForShellLines)
{
   // Hyphens and dots are allowed inside a name or at its end. "wlx00c0caabcdef" has 15
   // characters, the longest name Linux allows.
   for ( const char* ok : {"wlan0", "wlx00c0caabcdef", "wlan-1", "mon.wlan0", "wl_1", "wlan0-", "a..b"} )
      EXPECT_EQ(hardware_is_safe_interface_name(ok), 1) << ok;
   // Besides shell characters, this refuses a 16-character name, a leading hyphen that a tool
   // would read as an option, and the directory names "." and "..", since names also become part
   // of /sys paths.
   for ( const char* bad : {"", "wl;reboot", "wl$(id)", "wl`id`", "wl'x", "wl x", "wl|x", "wl&", "wl/x",
                            "abcdefghijklmnop", "-x", "--help", ".", ".."} )
      EXPECT_EQ(hardware_is_safe_interface_name(bad), 0) << bad;
   EXPECT_EQ(hardware_is_safe_interface_name(nullptr), 0);
}
