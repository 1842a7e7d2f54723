// Model file: version-7 round trips, text tokens, cut files, clamps and bounds, hand-written
// version-5 and version-6 files.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <zarn/models.h>
#include "model_test_util.h"
#include "simboard.h"
#include "test_helpers.h"

using namespace modeltest;
using simboard::Board;

namespace {

// The file under test and its backup. A save writes both. A load can fall back on the backup when
// the main file is bad, so tests that edit the main file often delete the backup.
const char* kMain = "config/current_vehicle.mdl";
const char* kBackup = "config/current_vehicle.bak";

// Fixture for tests that save a filled record, edit the lines of the file and load it again. Loads
// go either through loadFromFile, which can use the backup and resets the record on failure, or
// through readVersion7, which calls the version-7 reader on text in memory and does neither.
struct ModelFile : ::testing::Test
{
   Board board;
   void SetUp() override
   {
      prepareInstallDir();
      setStation(false);
   }

   // Saves a rich record as the current vehicle file and returns the lines written.
   std::vector<std::string> saveRich(Model& a)
   {
      fillRich(a);
      EXPECT_EQ(a.saveToFile(kMain, true), 1);
      return fileLines(kMain);
   }

   // Matches on the start of a line, so the first line with that prefix wins. A missing prefix is
   // recorded as a test failure but does not stop the test: the result is then 0, and replaceLine
   // would overwrite the version line.
   static size_t indexOf(const std::vector<std::string>& lines, const std::string& prefix)
   {
      for ( size_t i = 0; i < lines.size(); i++ )
         if ( 0 == lines[i].compare(0, prefix.size(), prefix) )
            return i;
      ADD_FAILURE() << "no line starting with " << prefix;
      return 0;
   }

   // Replaces the line starting with prefix.
   static void replaceLine(std::vector<std::string>& lines, const std::string& prefix, const std::string& text)
   {
      lines[indexOf(lines, prefix)] = text;
   }

   // Loads a text through the version-7 reader directly (after its version line).
   static int readVersion7(Model& m, const std::string& text)
   {
      // The stream reads the string's own buffer, so the text has to outlive it. The cast only
      // satisfies the signature, as mode "r" writes nothing.
      FILE* f = fmemopen((void*)text.data(), text.size(), "r");
      int ver = 0;
      // Consumes the "ver: 7" pair first, because loadVersion7 expects the stream to stand just
      // after it. A text without it gives -1, which differs from the reader's own 0 for failure.
      if ( 1 != fscanf(f, "%*s %d", &ver) )
      {
         fclose(f);
         return -1;
      }
      const int r = m.loadVersion7("mem", f);
      fclose(f);
      return r;
   }

   // Joins the first count lines, or all of them by default, and ends each with a line break. A
   // count above the number of lines is harmless.
   static std::string join(const std::vector<std::string>& lines, size_t count = SIZE_MAX)
   {
      std::string s;
      for ( size_t i = 0; i < lines.size() && i < count; i++ )
         s += lines[i] + "\n";
      return s;
   }
};

} // namespace

TEST_F(ModelFile, RoundTripKeepsEveryStoredValue)
{
   Model a;
   saveRich(a);
   EXPECT_EQ(Board::read(kMain), Board::read(kBackup));
   EXPECT_NE(Board::read(kMain).find("savecounter: 42\n"), std::string::npos);
   Model b;
   ASSERT_EQ(b.loadFromFile(kMain, true), 1);
   EXPECT_EQ(b.getLoadedFileVersion(), 7u);
   // This record was saved but not loaded, so its loaded version is set by hand to the 7 that b
   // took from the file.
   a.loaded_file_version = 7;
   expectSameRecord(a, b);
   EXPECT_STREQ(b.vehicle_name, "My Drone");
   EXPECT_EQ(b.sw_version, 0x0421);

   // Line breaks only matter to a reader of the file.
   std::string flat = Board::read(kMain);
   for ( char& c : flat )
      if ( '\n' == c )
         c = ' ';
   Board::write(kMain, flat);
   // Without this, a failed read of the flattened file could be hidden by a load from the backup.
   unlink(kBackup);
   Model c;
   ASSERT_EQ(c.loadFromFile(kMain, true), 1);
   // Takes the counter from b, so the comparison below says nothing about the counter that this
   // load produced.
   c.save_counter = b.save_counter;
   expectSameRecord(a, c);
}

TEST_F(ModelFile, VehicleSaveWritesTheCurrentSoftwareVersion)
{
   Model a;
   fillRich(a);
   // With false as second argument the save stamps the current software version, 0x0532, into the
   // record as well as the file. With true, as in the round trip above, the stored 0x0421 stays.
   ASSERT_EQ(a.saveToFile(kMain, false), 1);
   const auto lines = fileLines(kMain);
   EXPECT_EQ(lines[0], "ver: 7");
   EXPECT_EQ(lines[1], "vIII.4stamp");
   // The vehicle id is written in decimal: 3735928559 is the 0xDEADBEEF that a later test reads
   // back.
   EXPECT_EQ(lines[3], "id: 1330 3735928559 77 20");
   // Index 10 is the line of the first radio interface, and index 11 that of the second. The MAC
   // and port texts each end in an added "-".
   EXPECT_EQ(lines[10], "  99 5745 10 16712707 32 -3 18 00C0CAABCDEF- B-");
   EXPECT_EQ(a.sw_version, 0x0532);
}

TEST_F(ModelFile, NamesAreWrittenAsOneTokenAndReadBack)
{
   struct
   {
      const char* name;
      // Characters such as "/", ".", "%" and "?" are replaced in the record itself during the
      // save, while spaces and tabs become "_" only in the file. So "x/y.z" is "x_y_z" in memory
      // afterwards, but "My Drone" stays as it was.
      const char* savedName; // the record after the save
      const char* token;     // line 5 of the file
      // Reading turns each "_" into a space, so the trip is not lossless: "a_b" is written
      // unchanged and comes back as "a b". An empty name needs the "*" token, since a blank line
      // would make the reader take the next token as the name.
      const char* loaded;
   } cases[] = {
      {"My Drone", "My Drone", "My_Drone", "My Drone"},
      {"", "", "*", ""},
      {"a_b", "a_b", "a_b", "a b"},
      {"x/y.z", "x_y_z", "x_y_z", "x y z"},
      {"a\\b%c?d", "a_b_c_d", "a_b_c_d", "a b c d"},
      {"tab\there", "tab\there", "tab_here", "tab here"},
      {"fifteen chars 1", "fifteen chars 1", "fifteen_chars_1", "fifteen chars 1"},
   };
   for ( const auto& c : cases )
   {
      Model a;
      fillRich(a);
      strcpy(a.vehicle_name, c.name);
      ASSERT_EQ(a.saveToFile(kMain, true), 1);
      EXPECT_STREQ(a.vehicle_name, c.savedName);
      EXPECT_EQ(fileLines(kMain)[4], c.token);
      Model b;
      ASSERT_EQ(b.loadFromFile(kMain, true), 1);
      EXPECT_STREQ(b.vehicle_name, c.loaded) << c.name;
   }

   // Camera names use "*" in place of spaces, so here it is a literal "*" that comes back as a
   // space: "a*b" loads as "a b".
   struct
   {
      const char* name;
      const char* line;
      const char* loaded;
   } cameras[] = {{"Cam One", "cname: Cam*One", "Cam One"}, {"", "cname: *", ""}, {"a*b", "cname: a*b", "a b"}};
   for ( const auto& c : cameras )
   {
      Model a;
      fillRich(a);
      a.setCameraName(c.name);
      ASSERT_EQ(a.saveToFile(kMain, true), 1);
      const auto lines = fileLines(kMain);
      EXPECT_EQ(lines[indexOf(lines, "cname:")], c.line);
      Model b;
      ASSERT_EQ(b.loadFromFile(kMain, true), 1);
      EXPECT_STREQ(b.camera_name, c.loaded) << c.name;
   }
}

TEST_F(ModelFile, EmptyMacAndPortTextsStillFormTokens)
{
   Model a;
   fillRich(a);
   a.interface_mac[1][0] = 0;
   a.interface_usb_port[1][0] = 0;
   ASSERT_EQ(a.saveToFile(kMain, true), 1);
   // The added "-" keeps both empty texts present as tokens. Without it the reader would take the
   // first values of the next line for them.
   EXPECT_EQ(fileLines(kMain)[11], "  108 2467 2 257 64 24 -1 - -");
   Model b;
   ASSERT_EQ(b.loadFromFile(kMain, true), 1);
   // An empty text does not come back empty: a bare "-" loads as "N/A" for the MAC and as "X" for
   // the port.
   EXPECT_STREQ(b.interface_mac[1], "N/A");
   EXPECT_STREQ(b.interface_usb_port[1], "X");
   EXPECT_EQ(b.rc_channels_count, 12u); // the rest of the file read on
}

// Cutting the file after each line in turn: the load fails while a line whose failure ends the
// load is missing (up to the reserved RC values, and inside the hardware lists), and succeeds from
// the "misc:" line on, with per-line replacements for what is missing.
TEST_F(ModelFile, FileCutAfterEachLine)
{
   Model a;
   fillRich(a);
   // Saved as off so that the two outcomes differ: the complete file loads as off, while a cut
   // right after the "0 audio:" line leaves audio on.
   a.audio_enabled = false;
   ASSERT_EQ(a.saveToFile(kMain, true), 1);
   const auto lines = fileLines(kMain);
   // A good backup would let the load succeed for cuts that must fail.
   unlink(kBackup);
   const size_t misc = indexOf(lines, "misc:");
   const size_t audio = indexOf(lines, "0 audio:");
   const size_t hw = indexOf(lines, "hw_info:");
   const size_t hwLists = 1 + 1 + 2; // bus numbers, one device, two serial ports

   // k is the number of lines kept, so line k is the first one missing. The complete file is not
   // part of the loop and is loaded after it.
   for ( size_t k = 0; k < lines.size(); k++ )
   {
      writeLines(kMain, lines, k);
      Model b;
      // The target starts with values unlike the defaults, so the checks can tell a field that was
      // kept from one that was reset or replaced.
      fillRich(b);
      b.vehicle_id = 5;
      b.audio_volume = 33;
      b.osd_flags[4] = 0xABC;
      b.priority_value_1 = -2;
      b.misc_value_2 = 99;
      // At k == misc all lines before "misc:" are present, which is enough. At k == hw the
      // "hw_info:" line itself is missing and the load goes on, but from hw + 1 to hw + 4 its
      // counts promise list lines that are not all there. At hw + 5 the four list lines are
      // complete again.
      const bool expected = (k >= misc) && !(k > hw && k <= hw + hwLists);
      const int result = b.loadFromFile(kMain, true);
      EXPECT_EQ(result, expected ? 1 : 0) << "cut after " << k << " lines";
      if ( !expected )
      {
         // A failed loadFromFile leaves neither the rich values nor the part already read: the
         // record is back at its defaults.
         EXPECT_EQ(b.radio_tx_power, 40) << "reset to defaults after " << k;
         EXPECT_EQ(b.getLoadedFileVersion(), 0u);
         continue;
      }
      // Here "misc:" is the last line kept, so everything after it takes its fallback. Some fields
      // keep the value set above, such as volume 33, and others are cleared or set to a fixed
      // start value, such as 100000 for the minimum voltages.
      if ( k == misc + 1 )
      {
         EXPECT_TRUE(b.developer_mode);
         EXPECT_EQ(b.audio_volume, 33);
         EXPECT_EQ(b.osd_flags[4], 0xABCu);
         EXPECT_EQ(b.priority_value_1, -2);
         EXPECT_EQ(b.misc_value_3, 0u);
         EXPECT_EQ(b.misc_value_2, 0u);
         EXPECT_EQ(b.i2c_busses_count, 0);
         EXPECT_EQ(b.serial_ports_count, 0);
         EXPECT_STREQ(b.camera_name, "");
         for ( int p = 0; p < 5; p++ )
            EXPECT_EQ(b.video_link_profiles[p].flags, 0);
         EXPECT_EQ(b.stats_total_value, 0u);
         EXPECT_EQ(b.stats_total_on_time, 0u);
         EXPECT_EQ(b.stats_current_min_voltage, 100000u);
         EXPECT_EQ(b.stats_total_min_voltage, 100000u);
         EXPECT_EQ(b.stats_current_flight_mah, a.stats_current_flight_mah); // not replaced
      }
      if ( k == audio + 1 )
      {
         EXPECT_TRUE(b.audio_enabled); // the marker alone turns audio on
         EXPECT_EQ(b.audio_volume, 33);
      }
      // With only the last line missing, the reader logs an error yet the load succeeds, and the
      // profiles read before that point stay.
      if ( k == lines.size() - 1 )
      {
         EXPECT_EQ(b.video_link_profiles[3].bitrate, 3000003);
         EXPECT_TRUE(logContains("Load model7: Error on video link profiles 1"));
      }
   }
   writeLines(kMain, lines, lines.size());
   Model full;
   ASSERT_EQ(full.loadFromFile(kMain, true), 1);
   EXPECT_FALSE(full.audio_enabled);
}

TEST_F(ModelFile, FailedReadKeepsWhatWasReadBefore)
{
   Model a;
   const auto lines = saveRich(a);
   Model b;
   b.radio_tx_power = 7;
   // The reader is called directly, so there is no reset after the failure: the values read so far
   // stay in the record, and the transmit power, which comes later in the file, keeps the 7 set
   // above.
   EXPECT_EQ(readVersion7(b, join(lines, 8)), 0); // ends after the "cpu:" line
   EXPECT_EQ(b.save_counter, 42);
   EXPECT_EQ(b.vehicle_id, 0xDEADBEEFu);
   EXPECT_STREQ(b.vehicle_name, "My Drone");
   EXPECT_EQ(b.nice_video, -15);
   EXPECT_EQ(b.radio_tx_power, 7);
   EXPECT_TRUE(logContains("Load model3: Error on line 6"));
}

TEST_F(ModelFile, ReaderClampsOutOfRangeValues)
{
   Model a;
   fillRich(a);
   a.fixed_qp_value = 5;
   a.telemetry_rate = 500;
   a.rc_rate = 1;
   a.video_params.video_profile = 9;
   a.osd_value_5 = 90;
   a.rc_value_2 = 5;
   a.rc_value_1 = 10;
   a.priority_value_1 = 6;
   a.priority_value_2 = -19;
   a.priority_value_3 = 8;
   a.interface_datarate_video[0] = 60;
   a.interface_datarate_data[1] = -8;
   a.telemetry_flags = 0;
   a.mode_value = 3;
   ASSERT_EQ(a.saveToFile(kMain, true), 1);
   Model b;
   ASSERT_EQ(b.loadFromFile(kMain, true), 1);
   // Some values go to the nearest limit, such as telemetry rate 500 to 200 and OSD value 90 to
   // 80. Others are replaced by a fixed value inside the range: priority 6 becomes -9, data rate
   // 60 becomes 12, telemetry flags 0 become 13.
   EXPECT_EQ(b.fixed_qp_value, 10);
   EXPECT_EQ(b.telemetry_rate, 200);
   EXPECT_EQ(b.rc_rate, 35);
   EXPECT_EQ(b.video_params.video_profile, 2);
   EXPECT_EQ(b.osd_value_5, 80);
   EXPECT_EQ(b.rc_value_2, 1);
   EXPECT_EQ(b.rc_value_1, 800);
   EXPECT_EQ(b.priority_value_1, -9);
   EXPECT_EQ(b.priority_value_2, -11);
   EXPECT_EQ(b.priority_value_3, -3);
   EXPECT_EQ(b.interface_datarate_video[0], 12);
   EXPECT_EQ(b.interface_datarate_data[1], 6);
   EXPECT_EQ(b.telemetry_flags, 13u);
   EXPECT_EQ(b.mode_value, 1);
   // Preset 2 is applied after the load.
   EXPECT_EQ(b.video_params.data_packets, 5u);
   EXPECT_EQ(b.video_params.packet_length, 1250u);

   // The lower end of the same range: 90 came back as 80, and -3 comes back as 0.
   a.osd_value_5 = -3;
   ASSERT_EQ(a.saveToFile(kMain, true), 1);
   ASSERT_EQ(b.loadFromFile(kMain, true), 1);
   EXPECT_EQ(b.osd_value_5, 0);
}

TEST_F(ModelFile, VideoLinkProfileCountIsBounded)
{
   Model a;
   auto lines = saveRich(a);
   unlink(kBackup);
   // The record has room for five profiles. With a count of 9 the reader must still fill all five
   // from the file and not write past the last.
   replaceLine(lines, "video_link_profiles:", "video_link_profiles: 9");
   writeLines(kMain, lines, lines.size());
   Model b;
   ASSERT_EQ(b.loadFromFile(kMain, true), 1);
   EXPECT_EQ(b.video_link_profiles[4].bitrate, 3000004);
   EXPECT_EQ(b.video_link_profiles[2].flags, 3);

   replaceLine(lines, "video_link_profiles:", "video_link_profiles: 2");
   writeLines(kMain, lines, lines.size());
   Model c;
   // Set beforehand so that the 0 expected below shows a profile beyond the file's count being
   // cleared, not merely left alone.
   c.video_link_profiles[2].flags = 3;
   ASSERT_EQ(c.loadFromFile(kMain, true), 1);
   EXPECT_EQ(c.video_link_profiles[1].flags, 3);
   EXPECT_EQ(c.video_link_profiles[1].bitrate, 3000001);
   EXPECT_EQ(c.video_link_profiles[2].flags, 0);
}

// List counts above the record's capacity fail the load; over-long text tokens are cut to their
// fields.
TEST_F(ModelFile, CountsAndTokensAreBoundedByTheRecord)
{
   Model a;
   const auto lines = saveRich(a);
   // The last three numbers of "hw_info:" count the buses, devices and serial ports, with room for
   // 6, 16 and 6. Each row puts one of them, or the radio interface count, just above its limit or
   // below zero.
   struct
   {
      const char* prefix;
      const char* line;
      const char* message;
   } counts[] = {
      {"hw_info:", "hw_info: 2 7 1 2", "Load model7: Error on hw info"},
      {"hw_info:", "hw_info: 2 2 17 2", "Load model7: Error on hw info"},
      {"hw_info:", "hw_info: 2 2 1 7", "Load model7: Error on hw info"},
      {"hw_info:", "hw_info: 2 -1 1 2", "Load model7: Error on hw info"},
      {"radio:", "radio: 7", "Load model3: Error on line 6"},
      {"radio:", "radio: -1", "Load model3: Error on line 6"},
   };
   for ( const auto& c : counts )
   {
      // Works on a copy, so each case has one changed line in an otherwise good file.
      auto edited = lines;
      replaceLine(edited, c.prefix, c.line);
      Model b;
      EXPECT_EQ(readVersion7(b, join(edited)), 0) << c.line;
      // Even after a refused load the counts must stay within the arrays, because code that loops
      // up to them would otherwise run past the end.
      EXPECT_LE(b.radio_interfaces_count, 6);
      EXPECT_LE(b.i2c_busses_count, 6);
      EXPECT_LE(b.i2c_devices_count, 16);
      EXPECT_LE(b.serial_ports_count, 6);
      EXPECT_TRUE(logContains(c.message)) << c.line;
   }

   auto edited = lines;
   // Far longer than the text fields it is added to, so an unbounded read would overwrite the
   // members that follow.
   const std::string longText(300, 'q');
   edited[4] = "Very_long_vehicle_name_" + longText;
   edited[10] = "  99 5745 10 16712707 32 -3 18 0123456789ABCDEF0123456789" + longText + "- PORT-";
   replaceLine(edited, " 0 Serial_USB_1", " 0 Serial_USB_with_a_long_name_" + longText);
   replaceLine(edited, "cname:", "cname: Camera*name*much*longer*than*the*field" + longText);
   replaceLine(edited, "vIII", "v" + longText + longText);
   Model b;
   ASSERT_EQ(readVersion7(b, join(edited)), 1);
   // The cut applies to the stored text: 15 characters remain here, 19 of the MAC, 2 of the port,
   // 15 of the serial port name and 23 of the camera name. Serial port names keep their "_".
   EXPECT_STREQ(b.vehicle_name, "Very long vehic");
   EXPECT_STREQ(b.interface_mac[0], "0123456789ABCDEF012");
   EXPECT_STREQ(b.interface_usb_port[0], "PO");
   EXPECT_STREQ(b.serial_port_names[1], "Serial_USB_with");
   EXPECT_STREQ(b.camera_name, "Camera name much longer");
   // Correct values late in the file show that the rest of each long token was skipped and not
   // taken for the next field.
   EXPECT_EQ(b.rc_channels_count, 12u);
   EXPECT_EQ(b.video_link_profiles[4].bitrate, 3000004);
}

namespace {

// A version-6 file as earlier software wrote it, from data/: vehicle_v6_custom_rc.mdl has
// custom channel ranges and telemetry flags 0, vehicle_v6.mdl the default ranges and flags 13.
// A version-5 file has the same lines under "ver: 5".
std::string oldFile(int version, bool customRc)
{
   std::string text = testhelp::readFile(std::string(ZARN_MODEL_DATA_DIR) +
                                         (customRc ? "/vehicle_v6_custom_rc.mdl" : "/vehicle_v6.mdl"));
   // rfind with position 0 can match only at the very start, so this checks that the data file
   // opens with its version line.
   EXPECT_EQ(0u, text.rfind("ver: 6\n", 0));
   // Index 5 is the digit after "ver: ". The test for empty text avoids writing past the end when
   // the data file could not be read.
   if ( 5 == version && !text.empty() )
      text[5] = '5';
   return text;
}

} // namespace

TEST_F(ModelFile, Version6FileIsReadAndRewrittenAsVersion7)
{
   Board::write(kMain, oldFile(6, true));
   Model b;
   // These three fields have no place in a version-6 file. They get values of their own here so
   // the end of the load checks can show them untouched.
   b.setCameraName("Kept");
   b.video_link_profiles[1].flags = 3;
   b.rc_throttle_config = 4;
   ASSERT_EQ(b.loadFromFile(kMain, true), 1);
   EXPECT_EQ(b.getLoadedFileVersion(), 6u);
   EXPECT_STREQ(b.vehicle_name, "Old Drone");
   EXPECT_EQ(b.vehicle_id, 123456u);
   EXPECT_EQ(b.mode_value, 2);
   EXPECT_EQ(b.priority_value_4, -7);
   EXPECT_EQ(b.vehicle_type, 4);
   EXPECT_EQ(b.radio_interfaces_count, 2);
   EXPECT_EQ(b.interface_flags[0], 111u);
   EXPECT_EQ(b.interface_flags[1], 0xE8u); // only slot 0 stays in use
   EXPECT_EQ(b.interface_datarate_video[1], 12);
   EXPECT_EQ(b.interface_datarate_data[1], 6);
   EXPECT_EQ(b.interface_frame_flags[1], 64);
   EXPECT_STREQ(b.interface_usb_port[1], "S2");
   EXPECT_EQ(b.radio_tx_power, 35);
   EXPECT_EQ(b.radio_slot_time, 11);
   EXPECT_TRUE(b.relay_flag_1);
   EXPECT_EQ(b.relay_value_2, 9u);
   EXPECT_EQ(b.telemetry_value_1, 3);
   EXPECT_EQ(b.telemetry_id_1, 9);
   EXPECT_EQ(b.telemetry_id_2, 250);
   // This data file holds telemetry flags 0, and the load replaces them by 13.
   EXPECT_EQ(b.telemetry_flags, 13u);
   EXPECT_EQ(b.telemetry_port_2, -1);
   EXPECT_EQ(b.video_params.bitrate, 4000000u);
   EXPECT_EQ(b.fixed_qp_value, 21);
   EXPECT_EQ(b.camera_profile, 1);
   EXPECT_TRUE(b.camera_params[2].flip_image);
   EXPECT_EQ(b.osd_layout, 2);
   EXPECT_EQ(b.osd_flags[0], 0x7BFF0801u); // replaced by the defaults
   EXPECT_EQ(b.rc_rate, 40);
   EXPECT_EQ(b.rc_channel_mid[3], 1400);
   EXPECT_EQ(b.rc_channels_count, 12u);
   EXPECT_EQ(b.rc_value_1, 700);
   EXPECT_TRUE(b.developer_mode);
   EXPECT_EQ(b.stats_current_flight_distance, 10u);
   EXPECT_EQ(b.misc_value_1, 11u);
   EXPECT_EQ(b.priority_value_2, -12);
   EXPECT_EQ(b.priority_value_3, -4);
   EXPECT_EQ(b.priority_value_1, -6);
   // Fields that older files do not hold keep their values.
   EXPECT_STREQ(b.camera_name, "Kept");
   EXPECT_EQ(b.video_link_profiles[1].flags, 3);
   EXPECT_EQ(b.rc_throttle_config, 4u);

   ASSERT_EQ(b.saveToFile(kMain, false), 1);
   EXPECT_EQ(fileLines(kMain)[0], "ver: 7");
   Model c;
   ASSERT_EQ(c.loadFromFile(kMain, true), 1);
   EXPECT_EQ(c.getLoadedFileVersion(), 7u);
   EXPECT_STREQ(c.vehicle_name, "Old Drone");
}

TEST_F(ModelFile, Version5FileDiscardsItsRemoteControlSettings)
{
   // The text equals the version-6 file except for the version digit, so the differences come from
   // the version alone: channel 3 has its middle at 1500 instead of 1400, 8 channels instead of
   // 12, and rate 35 instead of 40.
   Board::write(kMain, oldFile(5, true));
   Model b;
   ASSERT_EQ(b.loadFromFile(kMain, true), 1);
   EXPECT_EQ(b.getLoadedFileVersion(), 5u);
   EXPECT_EQ(b.rc_channel_mid[3], 1500);
   EXPECT_EQ(b.rc_channel_min[3], 1000);
   EXPECT_EQ(b.rc_channel_max[3], 2000);
   EXPECT_EQ(b.rc_channels_count, 8u);
   EXPECT_EQ(b.rc_rate, 35);
   EXPECT_EQ(b.telemetry_flags, 13u); // by the validation of the store
   EXPECT_EQ(b.interface_flags[1], 0xE8u);
}

TEST_F(ModelFile, OldFileFailuresEndTheLoad)
{
   // Each case damages one line of a good file. The same damage to the serial line is reported as
   // "model6" or "model3" depending on the version, so the messages also show which reader ran.
   struct
   {
      int version;
      std::string find, replace, message;
   } cases[] = {
      {6, "ctrl: 2\n", "ctrl: 3\n", "Load model3: Error on line 11-3"},
      {6, "xyz: 1 2 3 4\n", "xyz: 1 2\n", "Load model3: Error on line 9"},
      {6, "2 115200 0 57600\n", "2 x\n", "Load model6: Error on line 13"},
      {5, "2 115200 0 57600\n", "2 x\n", "Load model3: Error on line 13"},
      {6, "4 19200\n", "4\n", "Load model3: Error on line 13b"},
      {6, "radio: 2\n", "radio: 9\n", "Load model3: Error on line 6"},
   };
   for ( const auto& c : cases )
   {
      std::string text = oldFile(c.version, false);
      const size_t at = text.find(c.find);
      // Stops the test if the data file no longer holds the text, since replace would throw on
      // npos.
      ASSERT_NE(at, std::string::npos);
      text.replace(at, c.find.size(), c.replace);
      Board::write(kMain, text);
      unlink(kBackup);
      Model b;
      EXPECT_EQ(b.loadFromFile(kMain, true), 0) << c.message;
      EXPECT_TRUE(logContains(c.message)) << c.message;
   }
}

TEST_F(ModelFile, BadVersion6MainWithGoodVersion6BackupIsRepairedAsVersion7)
{
   Board::write(kBackup, oldFile(6, false));
   // Keeps only the first 300 characters, so the main file ends too early and the load has to turn
   // to the backup.
   Board::write(kMain, oldFile(6, false).substr(0, 300));
   Model b;
   ASSERT_EQ(b.loadFromFile(kMain, true), 1);
   EXPECT_EQ(b.getLoadedFileVersion(), 6u);
   EXPECT_STREQ(b.vehicle_name, "Old Drone");
   // The repair rewrites the main file in the current format, while the loaded version still
   // reports 6 and the backup keeps its old text.
   EXPECT_EQ(fileLines(kMain)[0], "ver: 7");
   EXPECT_EQ(Board::read(kBackup), oldFile(6, false));

   // A good version-6 main file next to a bad backup is simply loaded.
   Board::write(kMain, oldFile(6, false));
   Board::write(kBackup, "bad");
   Model c;
   ASSERT_EQ(c.loadFromFile(kMain, true), 1);
   // Loading alone does not convert: a good version-6 main file stays version 6 on disk until
   // something saves it.
   EXPECT_EQ(fileLines(kMain)[0], "ver: 6");
}


namespace {

// What one cut of an old file gives: the result and the reader's messages, "; "-separated.
std::string oldFileCutOutcome(int version, const std::string& text)
{
   // Empties the log so that the messages collected below belong to this cut only.
   Board::write("logs/log_system.txt", "");
   Model m;
   FILE* f = fmemopen((void*)text.data(), text.size(), "r");
   int ver = 0;
   // Stays -1 when the text has no version line, as when no lines are kept, and so differs from a
   // reader's 0.
   int result = -1;
   if ( 1 == fscanf(f, "%*s %d", &ver) )
      result = (6 == version) ? m.loadVersion6(f) : m.loadVersion5(f);
   fclose(f);
   std::string out = std::to_string(version) + " " + std::to_string(result);
   std::istringstream log(logText());
   std::string line;
   const char* sep = " ";
   while ( std::getline(log, line) )
   {
      const size_t at = line.find("Load model");
      if ( at == std::string::npos )
         continue;
      // Drops whatever the log puts before "Load model". The first message follows a space and
      // later ones "; ", which gives "6 0 first; second".
      out += sep + line.substr(at);
      sep = "; ";
   }
   return out;
}

} // namespace

// Versions 5 and 6 cut after each line in turn: the load ends or goes on, with the messages of
// data/old_file_cuts.txt (one line a cut: version, lines kept, result, messages).
TEST_F(ModelFile, OldFilesCutAfterEachLine)
{
   std::ifstream golden(std::string(ZARN_MODEL_DATA_DIR) + "/old_file_cuts.txt");
   ASSERT_TRUE(golden.good());
   std::string expected;
   size_t checked = 0;
   while ( std::getline(golden, expected) )
   {
      if ( expected.empty() || '#' == expected[0] )
         continue;
      std::istringstream fields(expected);
      int version = 0;
      size_t kept = 0;
      // Only the version and the number of lines kept are parsed. The result and messages are
      // compared as part of the whole line.
      fields >> version >> kept;
      std::vector<std::string> lines;
      std::istringstream all(oldFile(version, true));
      for ( std::string l; std::getline(all, l); )
         lines.push_back(l);
      ASSERT_LE(kept, lines.size());
      std::string text;
      for ( size_t i = 0; i < kept; i++ )
         text += lines[i] + "\n";
      std::string outcome = oldFileCutOutcome(version, text);
      // The outcome starts with version and result, so the line count goes in after the first
      // space: "6 0 Load..." with 12 lines kept becomes "6 12 0 Load...".
      outcome.insert(outcome.find(' ') + 1, std::to_string(kept) + " ");
      EXPECT_EQ(expected, outcome);
      checked++;
   }
   // Keeps the test from passing on an empty or shortened list of expected outcomes.
   EXPECT_GT(checked, 100u);
}
