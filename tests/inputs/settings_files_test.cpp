// UI preferences and controller settings files: round trips, repairs of out-of-range values,
// and files cut after each line.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <zarn/config.h>
#include <zarn/ctrl_settings.h>
#include "test_helpers.h"

namespace {

using testhelp::readFile;
using testhelp::writeFile;

// The first n lines of a text.
std::string firstLines(const std::string& text, int n)
{
   // pos moves just past one line break per round, so "a\nb\n" with n = 1 finds the break at 1,
   // sets pos to 2 and gives "a\n". A text with fewer than n breaks drives pos to npos and comes
   // back whole; n = 0 gives an empty text.
   size_t pos = 0;
   for ( int i = 0; i < n && pos != std::string::npos; i++ )
   {
      pos = text.find('\n', pos);
      if ( pos != std::string::npos )
         pos++;
   }
   return (pos == std::string::npos) ? text : text.substr(0, pos);
}

int lineCount(const std::string& text)
{
   // Counts line breaks, so a last line without one is not counted. The tests use it on saved
   // files to pin their exact layout.
   int n = 0;
   for ( char c : text )
      n += (c == '\n');
   return n;
}

// Each test runs in a fresh install directory with config/ and logs/.
class SettingsDir : public ::testing::Test
{
protected:
   // The library's paths, such as config/ui_preferences.cfg, are relative, so changing the working
   // directory is what keeps each test's files and logs apart. The settings in memory belong to
   // the process and are not reset here; a test that needs known values sets them itself.
   void SetUp() override
   {
      // mkdtemp writes the generated name over the X characters, so this must be a writable array
      // and not a pointer to a literal.
      char tmpl[] = "/tmp/zarn_settings.XXXXXX";
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      dir = tmpl;
      ASSERT_EQ(getcwd(oldCwd, sizeof(oldCwd)), oldCwd);
      ASSERT_EQ(chdir(dir.c_str()), 0);
      ASSERT_EQ(system("mkdir -p config logs"), 0);
   }
   void TearDown() override
   {
      // Leave the directory before deleting it; otherwise the process would stay in a folder that
      // no longer exists and later relative paths would fail.
      ASSERT_EQ(chdir(oldCwd), 0);
      std::string cmd = "rm -rf '" + dir + "'";
      ASSERT_EQ(system(cmd.c_str()), 0);
   }
   // The log starts empty with each test's directory but grows through the test, so a match can
   // come from any earlier step of the same test.
   bool logHas(const std::string& text) { return readFile("logs/log_system.txt").find(text) != std::string::npos; }
   std::string dir;
   char oldCwd[4096];
};

// ---------------------------------------------------------------------------------------------
// UI preferences

using Prefs = SettingsDir;

// File line (1-based) of each value #k.
int prefLine(int k)
{
   static const std::vector<std::vector<int>> lines = {{},
                                                       {},
                                                       {0, 1, 2},
                                                       {3, 5, 7, 6},
                                                       {8, 12},
                                                       {9, 10, 11},
                                                       {13, 14},
                                                       {15},
                                                       {4},
                                                       {16},
                                                       {17, 18, 19},
                                                       {20},
                                                       {21},
                                                       {22, 23},
                                                       {24, 25, 26},
                                                       {27},
                                                       {42, 43},
                                                       {28, 29, 30, 31},
                                                       {36, 37, 38, 39},
                                                       {44},
                                                       {32, 33, 34, 35},
                                                       {40},
                                                       {47},
                                                       {41, 48},
                                                       {49},
                                                       {45, 46}};
   for ( size_t l = 0; l < lines.size(); l++ )
      for ( int v : lines[l] )
         if ( v == k )
            return (int)l;
   // An index missing from the table gives -1, which FileCutAfterEachLine would take as already
   // read, since -1 <= n holds for every cut. A value added to the file therefore needs its place
   // in the table as well.
   return -1;
}

TEST_F(Prefs, DefaultsRoundTripAndLineBreaksDoNotMatter)
{
   reset_Preferences();
   // A copy, not a pointer: the live settings are overwritten below and compared with this.
   t_Preferences defaults = *get_Preferences();
   EXPECT_EQ(defaults.values[10], 7);
   EXPECT_EQ(defaults.values[42], 1300);
   EXPECT_EQ(defaults.values[PREF_COLOR_B + 3], 70);
   ASSERT_EQ(save_Preferences(), 1);
   std::string text = readFile(PREFERENCES_FILE);
   EXPECT_EQ(lineCount(text), 25);
   EXPECT_EQ(firstLines(text, 3), "vIV.3\n1 0 0\n2 0 0 0\n");
   // Fills the settings with a pattern that no default uses, so a value the load skips shows up in
   // the comparison.
   memset(get_Preferences(), 0x11, sizeof(t_Preferences));
   EXPECT_EQ(load_Preferences(), 1);
   EXPECT_EQ(memcmp(get_Preferences(), &defaults, sizeof(defaults)), 0);
   EXPECT_TRUE(logHas("Loaded preferences from file: config/ui_preferences.cfg"));

   // The first pass joins the values into one line, the second puts every value on a line of its
   // own. Both must load the same, because the reader takes any white space as a separator.
   for ( auto swap : {std::make_pair('\n', ' '), std::make_pair(' ', '\n')} )
   {
      std::string other = text;
      // Starts at 6, just past the six characters of "vIV.3\n", so the tag line stays as it was;
      // the last character, the closing line break, is left alone too.
      for ( size_t i = 6; i < other.size() - 1; i++ )
         if ( other[i] == swap.first )
            other[i] = swap.second;
      writeFile(PREFERENCES_FILE, other);
      memset(get_Preferences(), 0x11, sizeof(t_Preferences));
      EXPECT_EQ(load_Preferences(), 1);
      EXPECT_EQ(memcmp(get_Preferences(), &defaults, sizeof(defaults)), 0);
   }
}

TEST_F(Prefs, OutOfRangeValuesAreRepaired)
{
   // Pairs on both sides of a limit fix the accepted range: for #42, 99 and 2501 give 1300 while
   // 100 and 2500 are kept. The repair value need not be the default: #10 starts at 7 after a
   // reset but is repaired to 3. #41 is written as 99 and comes back unchanged.
   const struct
   {
      int index;
      int written;
      int loaded;
   } cases[] = {{9, 11, 1},     {10, -1, 3},      {11, 5, 5},       {11, 11, 7}, {9, 10, 10},  {42, 99, 1300},
                {42, 100, 100}, {42, 2500, 2500}, {42, 2501, 1300}, {43, 1, 2},  {43, 16, 16}, {43, 17, 2},
                {0, 0, 1},      {0, 5, 1},        {17, 2, 0},       {17, -1, 0}, {17, 1, 1},   {41, 99, 99}};
   for ( const auto& c : cases )
   {
      reset_Preferences();
      // Sets the value directly in the library's own storage, so the bad number reaches the save
      // without passing a setter.
      get_Preferences()->values[c.index] = c.written;
      ASSERT_EQ(save_Preferences(), 1);
      // Clears the written value from memory, so that what is checked below comes from the file
      // and not from what was left over.
      reset_Preferences();
      EXPECT_EQ(load_Preferences(), 1);
      EXPECT_EQ(get_Preferences()->values[c.index], c.loaded) << "#" << c.index << " written " << c.written;
   }
}

TEST_F(Prefs, ColourWithoutOpacityGetsItsDefault)
{
   reset_Preferences();
   t_Preferences defaults = *get_Preferences();
   int* v = get_Preferences()->values;
   // Each colour takes four consecutive values, the fourth being its opacity. All three are set to
   // 9 throughout, a mark that differs from the defaults.
   for ( int first : {PREF_COLOR_A, PREF_COLOR_B, PREF_COLOR_C} )
      for ( int i = 0; i < 4; i++ )
         v[first + i] = 9;
   // An opacity of 0 counts as not set. The load then replaces all four values of that colour, not
   // just the opacity: 9 9 9 0 becomes the default that begins with 208, while the other two
   // colours keep their nines.
   v[PREF_COLOR_C + 3] = 0;
   ASSERT_EQ(save_Preferences(), 1);
   // No reset comes before this load, so memory still holds 9 9 9 0 and the defaults seen
   // afterwards can only have been put there by the load.
   EXPECT_EQ(load_Preferences(), 1);
   EXPECT_EQ(memcmp(&v[PREF_COLOR_C], &defaults.values[PREF_COLOR_C], 4 * sizeof(int)), 0);
   EXPECT_EQ(v[PREF_COLOR_C], 208);
   EXPECT_EQ(v[PREF_COLOR_A], 9);
   EXPECT_EQ(v[PREF_COLOR_B + 3], 9);
}

TEST_F(Prefs, MissingFileOrOtherTagSetsDefaults)
{
   reset_Preferences();
   t_Preferences defaults = *get_Preferences();
   // The null entry stands for no file at all; the cast gives the list one element type. The
   // others are an older tag, an empty file and one with nothing but blanks, none of which offers
   // the expected tag.
   for ( const char* content : {(const char*)nullptr, "vIV.2\n1 2 3\n", "", "   \n"} )
   {
      unlink(PREFERENCES_FILE);
      if ( content != nullptr )
         writeFile(PREFERENCES_FILE, content);
      // Garbage beforehand proves that a failed load sets every value to its default instead of
      // leaving memory alone.
      memset(get_Preferences(), 0x22, sizeof(t_Preferences));
      EXPECT_EQ(load_Preferences(), 0);
      EXPECT_EQ(memcmp(get_Preferences(), &defaults, sizeof(defaults)), 0) << (content ? content : "(missing)");
   }
   // Read once after the loop, as the log gathers the messages of all four rounds; a missing file
   // and a wrong tag have different reasons in it.
   std::string soft = readFile("logs/log_errors_soft.txt");
   EXPECT_NE(soft.find("Failed to load preferences from file: config/ui_preferences.cfg (missing file)"),
             std::string::npos);
   EXPECT_NE(soft.find("Failed to load preferences from file: config/ui_preferences.cfg (invalid config file version)"),
             std::string::npos);
}

// A file cut after line n keeps every value of lines 1..n, leaves the rest as they were (with
// #45 #46 falling back to 1 and the repairs applied) and is complete from line 24 on.
TEST_F(Prefs, FileCutAfterEachLine)
{
   // The two sets never share a value apart from the special cases below, so each loaded number
   // tells where it came from: 1xx from the file, 3xx from memory before the load.
   int fileValues[PREFERENCES_VALUES_COUNT];
   int before[PREFERENCES_VALUES_COUNT];
   for ( int k = 0; k < PREFERENCES_VALUES_COUNT; k++ )
   {
      fileValues[k] = 100 + k;
      before[k] = 300 + k;
   }
   // These values have a checked range that 100 + k or 300 + k would break, and a repair would
   // then hide their origin. Both sets get legal numbers that differ from each other, except #0,
   // which is handled on its own below.
   fileValues[9] = 5, fileValues[10] = 6, fileValues[11] = 8, fileValues[17] = 1;
   fileValues[42] = 1500, fileValues[43] = 9, fileValues[0] = 1;
   before[9] = 2, before[10] = 3, before[11] = 4, before[17] = 0, before[42] = 2000, before[43] = 5;
   memcpy(get_Preferences()->values, fileValues, sizeof(fileValues));
   ASSERT_EQ(save_Preferences(), 1);
   const std::string full = readFile(PREFERENCES_FILE);
   ASSERT_EQ(lineCount(full), 25);

   for ( int n = 1; n <= 25; n++ )
   {
      writeFile(PREFERENCES_FILE, firstLines(full, n));
      memcpy(get_Preferences()->values, before, sizeof(before));
      int result = load_Preferences();
      EXPECT_EQ(result, n >= 24 ? 1 : 0) << "cut after line " << n;
      for ( int k = 0; k < PREFERENCES_VALUES_COUNT; k++ )
      {
         int expected = (prefLine(k) <= n) ? fileValues[k] : before[k];
         if ( k == 41 && n == 22 )
            expected = 2; // the first value that fails falls back
         if ( (k == 45 || k == 46) && n < 25 )
            expected = 1;
         // The file holds 1 here. When the cut leaves just the tag line, the old 300 is not kept
         // either but ends as 1.
         if ( k == 0 )
            expected = 1;
         EXPECT_EQ(get_Preferences()->values[k], expected) << "#" << k << ", cut after line " << n;
      }
   }
   EXPECT_NE(readFile("logs/log_errors_soft.txt")
                .find("Failed to load preferences from file: config/ui_preferences.cfg (invalid config file)"),
             std::string::npos);
}

TEST_F(Prefs, SaveFailsWithoutConfigFolder)
{
   // The save does not create the folder. logs/ is left in place so that the error message can
   // still be written and read.
   ASSERT_EQ(system("rm -rf config"), 0);
   EXPECT_EQ(save_Preferences(), 0);
   EXPECT_NE(readFile("logs/log_errors_soft.txt").find("Failed to save preferences to file: config/ui_preferences.cfg"),
             std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Controller settings

using CtrlSettings = SettingsDir;

// Fills both tables alike with valid entries; entry 7 becomes /dev/ttyUSB7 at baseBaud + 7, usage
// 2, supported 1. The modulo keeps usage within 0 to 4, which loads unrepaired. count is not
// checked, so it must fit the tables.
void fillPorts(t_ControllerSettings* p, int count, int baseBaud)
{
   p->serialPortsCount = count;
   p->serialPortsHistoryCount = count;
   for ( int i = 0; i < count; i++ )
   {
      t_ControllerSerialPortInfo info;
      // Zeroes the whole entry first, so the bytes behind the name's end are defined; the round
      // trip compares the settings word by word and would trip over leftovers there.
      memset(&info, 0, sizeof(info));
      snprintf(info.szPortName, sizeof(info.szPortName), "/dev/ttyUSB%d", i);
      info.baudRate = baseBaud + i;
      info.usage = i % 5;
      info.supported = i % 2;
      p->serialPorts[i] = info;
      p->serialPortsHistory[i] = info;
   }
}

TEST_F(CtrlSettings, DefaultsAndTenPortsRoundTrip)
{
   reset_ControllerSettings();
   t_ControllerSettings* p = get_ControllerSettings();
   EXPECT_EQ(p->priorityValue1, -11);
   EXPECT_EQ(p->videoUsbPort, 5001);
   EXPECT_EQ(p->telemUsbSize, 128);
   EXPECT_EQ(p->valueM, 4);
   for ( int ports : {0, 10} )
   {
      reset_ControllerSettings();
      fillPorts(p, ports, 9600);
      // Copied before the save, which can write port values into the history. As both tables hold
      // the same entries here, that merge changes nothing and the copy stays comparable.
      const t_ControllerSettings saved = *p;
      ASSERT_EQ(save_ControllerSettings(), 1);
      // Each port adds one line to the port table and one to the history: 23 lines without ports,
      // 43 with ten.
      EXPECT_EQ(lineCount(readFile(CONTROLLER_SETTINGS_FILE)), 23 + 2 * ports);
      // Every field the file holds must come back; table slots beyond the counts are not read.
      memset(p, 0x5a, sizeof(*p));
      // The pattern must not stay in the tables: slots past the counts are not loaded, so they
      // need the zeros that the saved copy has there.
      memset(p->serialPorts, 0, sizeof(p->serialPorts));
      memset(p->serialPortsHistory, 0, sizeof(p->serialPortsHistory));
      EXPECT_EQ(load_ControllerSettings(), 1);
      // Compares the structure as 32-bit words, so a field added later is covered without a line
      // of its own, and a failure names the word's position.
      const int32_t* a = (const int32_t*)p;
      const int32_t* b = (const int32_t*)&saved;
      for ( size_t i = 0; i < sizeof(saved) / 4; i++ )
         EXPECT_EQ(a[i], b[i]) << "word " << i << " with " << ports << " ports";
   }
   EXPECT_TRUE(logHas("Loaded controller settings from file: config/controller_settings.cfg"));
   // The text is matched exactly, so its spelling has to follow the message the library logs.
   EXPECT_TRUE(logHas("Reseted controller settings."));
}

TEST_F(CtrlSettings, OutOfRangeValuesAreRepaired)
{
   // One repair check: write puts the value straight into the settings, the loop below saves and
   // reloads them, and check looks at the outcome. The name appears in the failure output.
   struct Case
   {
      const char* name;
      std::function<void(t_ControllerSettings*)> write;
      std::function<void(const t_ControllerSettings*)> check; // expects the loaded values
   };
   // Most limits are probed from both sides. F1 turns 0 and 256 into 255 but keeps 1; H1 turns 9
   // and 31 into 10 but keeps 30; M turns 0 and 51 into 4 but keeps 50. The three priorities have
   // their own limits and fall-backs: -17 is too low for the second and becomes -3, while the
   // third still accepts -18.
   const Case cases[] = {
      {"video usb port 0",
       [](t_ControllerSettings* p) { p->videoUsbEnabled = 1, p->videoUsbPort = 0, p->videoUsbSize = 1024; },
       [](const t_ControllerSettings* p) {
          // Port 0 switches the output off even though the file says 1; the size, 1024, is the
          // same before and after.
          EXPECT_EQ(p->videoUsbEnabled, 0);
          EXPECT_EQ(p->videoUsbPort, 0);
          EXPECT_EQ(p->videoUsbSize, 1024);
       }},
      {"video usb kept",
       [](t_ControllerSettings* p) { p->videoUsbEnabled = 1, p->videoUsbPort = 6000, p->videoUsbSize = 512; },
       [](const t_ControllerSettings* p) {
          EXPECT_EQ(p->videoUsbEnabled, 1);
          EXPECT_EQ(p->videoUsbPort, 6000);
          EXPECT_EQ(p->videoUsbSize, 512);
       }},
      {"telem usb enabled 2",
       [](t_ControllerSettings* p) { p->telemUsbEnabled = 2, p->telemUsbPort = 7, p->telemUsbSize = 9; },
       [](const t_ControllerSettings* p) {
          // One bad member replaces the whole group: enabled 2 also discards port 7 and size 9 for
          // 0 and 1024. A size of 0 in the next case has the same effect.
          EXPECT_EQ(p->telemUsbEnabled, 0);
          EXPECT_EQ(p->telemUsbPort, 0);
          EXPECT_EQ(p->telemUsbSize, 1024);
       }},
      {"telem usb size 0",
       [](t_ControllerSettings* p) { p->telemUsbEnabled = 1, p->telemUsbPort = 7, p->telemUsbSize = 0; },
       [](const t_ControllerSettings* p) {
          EXPECT_EQ(p->telemUsbEnabled, 0);
          EXPECT_EQ(p->telemUsbPort, 0);
          EXPECT_EQ(p->telemUsbSize, 1024);
       }},
      {"prio3 -20", [](t_ControllerSettings* p) { p->priorityValue3 = -20; },
       [](const t_ControllerSettings* p) { EXPECT_EQ(p->priorityValue3, -10); }},
      {"prio3 -18", [](t_ControllerSettings* p) { p->priorityValue3 = -18; },
       [](const t_ControllerSettings* p) { EXPECT_EQ(p->priorityValue3, -18); }},
      {"prio3 1", [](t_ControllerSettings* p) { p->priorityValue3 = 1; },
       [](const t_ControllerSettings* p) { EXPECT_EQ(p->priorityValue3, -10); }},
      {"prio1 -19", [](t_ControllerSettings* p) { p->priorityValue1 = -19; },
       [](const t_ControllerSettings* p) { EXPECT_EQ(p->priorityValue1, -11); }},
      {"prio1 0", [](t_ControllerSettings* p) { p->priorityValue1 = 0; },
       [](const t_ControllerSettings* p) { EXPECT_EQ(p->priorityValue1, 0); }},
      {"prio2 -17", [](t_ControllerSettings* p) { p->priorityValue2 = -17; },
       [](const t_ControllerSettings* p) { EXPECT_EQ(p->priorityValue2, -3); }},
      {"prio2 -16", [](t_ControllerSettings* p) { p->priorityValue2 = -16; },
       [](const t_ControllerSettings* p) { EXPECT_EQ(p->priorityValue2, -16); }},
      {"levels unchecked", [](t_ControllerSettings* p) { p->priorityLevel1 = 99, p->priorityLevel2 = -5; },
       [](const t_ControllerSettings* p) {
          // These two have no range check, so 99 and -5 come back as written.
          EXPECT_EQ(p->priorityLevel1, 99);
          EXPECT_EQ(p->priorityLevel2, -5);
       }},
      {"F1 0", [](t_ControllerSettings* p) { p->valueF1 = 0; },
       [](const t_ControllerSettings* p) { EXPECT_EQ(p->valueF1, 255); }},
      {"F1 256", [](t_ControllerSettings* p) { p->valueF1 = 256; },
       [](const t_ControllerSettings* p) { EXPECT_EQ(p->valueF1, 255); }},
      {"F1 1", [](t_ControllerSettings* p) { p->valueF1 = 1; },
       [](const t_ControllerSettings* p) { EXPECT_EQ(p->valueF1, 1); }},
      {"H1 9", [](t_ControllerSettings* p) { p->valueH1 = 9; },
       [](const t_ControllerSettings* p) { EXPECT_EQ(p->valueH1, 10); }},
      {"H1 31", [](t_ControllerSettings* p) { p->valueH1 = 31; },
       [](const t_ControllerSettings* p) { EXPECT_EQ(p->valueH1, 10); }},
      {"H1 30", [](t_ControllerSettings* p) { p->valueH1 = 30; },
       [](const t_ControllerSettings* p) { EXPECT_EQ(p->valueH1, 30); }},
      {"L1 3", [](t_ControllerSettings* p) { p->valueL1 = 3; },
       [](const t_ControllerSettings* p) { EXPECT_EQ(p->valueL1, 1); }},
      {"L1 -1", [](t_ControllerSettings* p) { p->valueL1 = -1; },
       [](const t_ControllerSettings* p) { EXPECT_EQ(p->valueL1, 1); }},
      {"L1 2", [](t_ControllerSettings* p) { p->valueL1 = 2; },
       [](const t_ControllerSettings* p) { EXPECT_EQ(p->valueL1, 2); }},
      {"L2 2", [](t_ControllerSettings* p) { p->valueL2 = 2; },
       [](const t_ControllerSettings* p) { EXPECT_EQ(p->valueL2, 0); }},
      {"L2 1", [](t_ControllerSettings* p) { p->valueL2 = 1; },
       [](const t_ControllerSettings* p) { EXPECT_EQ(p->valueL2, 1); }},
      {"M 0", [](t_ControllerSettings* p) { p->valueM = 0; },
       [](const t_ControllerSettings* p) { EXPECT_EQ(p->valueM, 4); }},
      {"M 51", [](t_ControllerSettings* p) { p->valueM = 51; },
       [](const t_ControllerSettings* p) { EXPECT_EQ(p->valueM, 4); }},
      {"M 50", [](t_ControllerSettings* p) { p->valueM = 50; },
       [](const t_ControllerSettings* p) { EXPECT_EQ(p->valueM, 50); }},
      {"serial entry usage 9 baud 0",
       [](t_ControllerSettings* p) {
          fillPorts(p, 2, 9600);
          p->serialPorts[1].usage = 9, p->serialPorts[1].baudRate = 0;
          // The history gets the same damaged entry, so the repair is shown for both tables.
          p->serialPortsHistory[1] = p->serialPorts[1];
       },
       [](const t_ControllerSettings* p) {
          EXPECT_EQ(p->serialPortsCount, 2);
          // Usage and speed are repaired separately: 9 becomes 0 and speed 0 becomes 57600, while
          // the name and the count stay. The next case damages the usage alone and keeps its 9600.
          EXPECT_EQ(p->serialPorts[1].usage, 0);
          EXPECT_EQ(p->serialPorts[1].baudRate, 57600);
          EXPECT_STREQ(p->serialPorts[1].szPortName, "/dev/ttyUSB1");
          EXPECT_EQ(p->serialPortsHistory[1].usage, 0);
       }},
      {"serial entry usage -1", [](t_ControllerSettings* p) { fillPorts(p, 1, 9600), p->serialPorts[0].usage = -1; },
       [](const t_ControllerSettings* p) {
          EXPECT_EQ(p->serialPorts[0].usage, 0);
          EXPECT_EQ(p->serialPorts[0].baudRate, 9600);
       }},
   };
   for ( const Case& c : cases )
   {
      // Adds the case name to every failure below, including those raised inside the check
      // function, whose line numbers alone would not tell the case.
      SCOPED_TRACE(c.name);
      // Starts each case from the defaults, so a value written by the case before cannot leak in.
      reset_ControllerSettings();
      c.write(get_ControllerSettings());
      ASSERT_EQ(save_ControllerSettings(), 1);
      reset_ControllerSettings();
      EXPECT_EQ(load_ControllerSettings(), 1);
      c.check(get_ControllerSettings());
   }
}

TEST_F(CtrlSettings, BadTablesAndListsAreDropped)
{
   const std::string tail = "video_usb: 1 5001 1024\ntelem_usb: 0 5002 128\n-1 -1\n255 0\n10 1\n30 100\n";
   const std::string head = "vIV.3\n0\n0\n45\n6\n0 0 0\n-11 -3 -10\n3 3\n";
   // A count above 10 takes no entry; the lines that follow are then read as the next fields.
   writeFile(CONTROLLER_SETTINGS_FILE, head + "serial_ports: 11\nserial_ports_hist: 0\n" + tail +
                                          "serial_ports_supported: 3 1 0 1\nserial_ports_hist_supported: 2147483647 1\n"
                                          "7 3232235777\nvideo_eth: 1 5010 1024\n1\n1 0\n4\n");
   reset_ControllerSettings();
   ASSERT_EQ(load_ControllerSettings(), 1);
   t_ControllerSettings* p = get_ControllerSettings();
   // The refused count of 11 leaves an empty table but does not stop the load: the USB line
   // further down still arrives.
   EXPECT_EQ(p->serialPortsCount, 0);
   EXPECT_EQ(p->videoUsbEnabled, 1);
   EXPECT_EQ(p->videoUsbPort, 5001);
   // A supported list that runs out ends there, whatever its count claims.
   EXPECT_EQ(p->valueJ, 0);
   EXPECT_EQ(p->ethAddress, (192u << 24 | 168u << 16 | 1u << 8 | 20u));
   EXPECT_TRUE(logHas("Incomplete/Invalid settings file config/controller_settings.cfg"));

   // An over-long port name is cut to the field and the next entry still reads.
   writeFile(CONTROLLER_SETTINGS_FILE, head + "serial_ports: 2\n  1 9600 /dev/" + std::string(100, 'x') +
                                          "\n  2 19200 /dev/ttyUSB3\nserial_ports_hist: 0\n" + tail);
   reset_ControllerSettings();
   ASSERT_EQ(load_ControllerSettings(), 1);
   // The name in the file has 105 characters; 63 of them and the terminator fill the field. The
   // rest must be consumed as well, or it would be taken for the start of the second entry.
   EXPECT_EQ(strlen(p->serialPorts[0].szPortName), 63u);
   EXPECT_EQ(p->serialPorts[0].usage, 1);
   EXPECT_EQ(p->serialPorts[0].baudRate, 9600);
   EXPECT_EQ(p->serialPorts[1].usage, 2);
   EXPECT_EQ(p->serialPorts[1].baudRate, 19200);
   EXPECT_STREQ(p->serialPorts[1].szPortName, "/dev/ttyUSB3");
   EXPECT_EQ(p->serialPortsHistoryCount, 0);
   EXPECT_EQ(p->videoUsbEnabled, 1);
   EXPECT_EQ(p->videoUsbPort, 5001);
}

// A port without a name keeps its entry line whole, and a damaged or missing entry line never
// moves the reading into the lines after it: what follows the tables still loads.
TEST_F(CtrlSettings, EmptyPortNameAndDamagedEntriesLeaveTheRestOfTheFile)
{
   reset_ControllerSettings();
   t_ControllerSettings* p = get_ControllerSettings();
   fillPorts(p, 2, 9600);
   // Empties the first name in both tables, so the blank entry is followed by a normal one that
   // would show any shift in the reading.
   p->serialPorts[0].szPortName[0] = 0;
   p->serialPortsHistory[0].szPortName[0] = 0;
   // Values on lines after the tables, all different from the defaults; they come back right only
   // if reading resumes at the proper line.
   p->videoUsbEnabled = 1, p->videoUsbPort = 6001, p->videoUsbSize = 512;
   p->ethAddress = 0x0A000001u;
   p->valueM = 17;
   ASSERT_EQ(save_ControllerSettings(), 1);
   const std::string first = readFile(CONTROLLER_SETTINGS_FILE);
   // An empty name is written as "*", which keeps three items on the line; loading turns it back
   // into an empty name.
   EXPECT_NE(first.find("serial_ports: 2\n  0 9600 *\n  1 9601 /dev/ttyUSB1\n"), std::string::npos) << first;
   // The second round loads the file that the first one saved, so a change that builds up with
   // each save would show.
   for ( int round = 0; round < 2; round++ )
   {
      reset_ControllerSettings();
      ASSERT_EQ(load_ControllerSettings(), 1);
      EXPECT_STREQ(p->serialPorts[0].szPortName, "");
      EXPECT_EQ(p->serialPorts[0].baudRate, 9600);
      EXPECT_STREQ(p->serialPorts[1].szPortName, "/dev/ttyUSB1");
      EXPECT_EQ(p->serialPortsHistoryCount, 2);
      EXPECT_STREQ(p->serialPortsHistory[1].szPortName, "/dev/ttyUSB1");
      EXPECT_EQ(p->videoUsbPort, 6001);
      EXPECT_EQ(p->ethAddress, 0x0A000001u);
      EXPECT_EQ(p->valueM, 17);
      // Saving what was loaded writes the same file again.
      ASSERT_EQ(save_ControllerSettings(), 1);
      EXPECT_EQ(readFile(CONTROLLER_SETTINGS_FILE), first) << "round " << round;
   }
   // A blank name is a regular entry and must not be logged as damage. The log covers both rounds.
   EXPECT_FALSE(logHas("Incomplete/Invalid settings file"));

   // Unlike the strings of the test before, these two make a complete file around the tables, down
   // to the last line. Any report of an incomplete file would therefore be due to the tables.
   const std::string head = "vIV.3\n0\n0\n45\n6\n0 0 0\n-11 -3 -10\n3 3\n";
   const std::string tail = "video_usb: 1 6001 512\ntelem_usb: 0 5002 128\n-1 -1\n255 0\n10 1\n30 100\n"
                            "serial_ports_supported: 0\nserial_ports_hist_supported: 0\n"
                            "0 167772161\nvideo_eth: 0 5010 1024\n1\n1 0\n17\n";
   // Each case damages one table in its own way and lists the counts and the last port entry that
   // should result. ports must be at least 1, because the checks index entry ports - 1.
   struct
   {
      const char* name;
      std::string tables;
      int ports, history;
      int lastUsage, lastBaud; // of the table's last entry
   } files[] = {
      // The entry line an empty name gave before "*" existed.
      {"entry without name", "serial_ports: 1\n  3 9600 \nserial_ports_hist: 1\n  2 19200 /dev/ttyUSB2\n", 1, 1, 0,
       9600},
      {"entry with only its usage", "serial_ports: 2\n  3 9600 /dev/ttyUSB0\n  4\nserial_ports_hist: 0\n", 2, 0, 0,
       57600},
      {"table shorter than its count", "serial_ports: 2\n  3 9600 /dev/ttyUSB0\nserial_ports_hist: 0\n", 2, 0, 0,
       57600},
      {"name with a space", "serial_ports: 2\n  3 9600 /dev/tty USB0\n  4 9601 /dev/ttyUSB1\nserial_ports_hist: 0\n", 2,
       0, 4, 9601},
   };
   for ( const auto& f : files )
   {
      writeFile(CONTROLLER_SETTINGS_FILE, head + f.tables + tail);
      reset_ControllerSettings();
      ASSERT_EQ(load_ControllerSettings(), 1) << f.name;
      // The count keeps what the file claims even when an entry is damaged or missing: two
      // announced ports with one line still give 2, the second with usage 0 and speed 57600.
      EXPECT_EQ(p->serialPortsCount, f.ports) << f.name;
      EXPECT_EQ(p->serialPortsHistoryCount, f.history) << f.name;
      // In the one-port case the entry has no name, so its usage 3 is dropped to 0 while its speed
      // 9600 stays. The other cases begin with a sound or merely oddly named entry that keeps its
      // 3.
      EXPECT_EQ(p->serialPorts[0].usage, f.ports == 1 ? 0 : 3) << f.name;
      EXPECT_EQ(p->serialPorts[f.ports - 1].usage, f.lastUsage) << f.name;
      EXPECT_EQ(p->serialPorts[f.ports - 1].baudRate, f.lastBaud) << f.name;
      // An unused history slot has an empty name after the reset, so finding text in it would mean
      // that a port line had ended up in the wrong table.
      EXPECT_STREQ(p->serialPortsHistory[0].szPortName, f.history ? "/dev/ttyUSB2" : "") << f.name;
      EXPECT_EQ(p->videoUsbPort, 6001) << f.name;
      EXPECT_EQ(p->ethAddress, 0x0A000001u) << f.name;
      EXPECT_EQ(p->valueM, 17) << f.name;
   }
   EXPECT_FALSE(logHas("Incomplete/Invalid settings file"));
}

TEST_F(CtrlSettings, MissingFileOrOtherTagSetsDefaults)
{
   reset_ControllerSettings();
   // Copied by value, because the loop below overwrites the live settings before each load.
   t_ControllerSettings defaults = *get_ControllerSettings();
   for ( const char* content : {(const char*)nullptr, "vIV.2\n0\n0\n", ""} )
   {
      unlink(CONTROLLER_SETTINGS_FILE);
      if ( content != nullptr )
         writeFile(CONTROLLER_SETTINGS_FILE, content);
      // As with the preferences, garbage beforehand shows that a refused file resets every field,
      // even though the load returns 0.
      memset(get_ControllerSettings(), 0x33, sizeof(t_ControllerSettings));
      EXPECT_EQ(load_ControllerSettings(), 0);
      EXPECT_EQ(memcmp(get_ControllerSettings(), &defaults, sizeof(defaults)), 0);
   }
   std::string soft = readFile("logs/log_errors_soft.txt");
   EXPECT_NE(soft.find("Failed to load controller settings from file: config/controller_settings.cfg (missing file)"),
             std::string::npos);
   EXPECT_NE(soft.find("(invalid config file version)"), std::string::npos);
   // Comes last, since no settings file can be written once the folder is gone; logs/ remains for
   // the message.
   ASSERT_EQ(system("rm -rf config"), 0);
   EXPECT_EQ(save_ControllerSettings(), 0);
   EXPECT_NE(readFile("logs/log_errors_soft.txt")
                .find("Failed to save controller settings to file: config/controller_settings.cfg"),
             std::string::npos);
}

// Settings whose every value differs from the file's and from the fall-backs.
void distinctSettings(t_ControllerSettings* p, int salt)
{
   // Gives word i the value 1000 * salt + i, so word 5 is 1005 with salt 1 and 2005 with salt 2,
   // and no field is forgotten. The lines below replace the words that this pattern would put out
   // of range.
   int32_t* words = (int32_t*)p;
   for ( size_t i = 0; i < sizeof(*p) / 4; i++ )
      words[i] = 1000 * salt + (int)i;
   // Stays inside the accepted ranges: salt 1 gives -13, -5 and -2, salt 2 gives -14, -6 and -3.
   // Out-of-range values would be repaired on loading and no longer show their source.
   p->priorityValue1 = -12 - salt, p->priorityValue2 = -4 - salt, p->priorityValue3 = -1 - salt;
   p->videoUsbEnabled = p->telemUsbEnabled = salt % 2;
   p->videoEthEnabled = 1 + salt;
   // valueL1 takes salt itself and accepts at most 2, so salts 1 and 2 are the usable ones. A
   // larger salt would be repaired and blur the comparison.
   p->valueF1 = 100 + salt, p->valueH1 = 20 + salt, p->valueL1 = salt, p->valueL2 = salt % 2, p->valueM = 10 + salt;
   p->serialPortsCount = p->serialPortsHistoryCount = 1;
   p->serialPorts[0] = {"", 9600 + salt, 1 + salt, salt % 2};
   snprintf(p->serialPorts[0].szPortName, 64, "/dev/ttyUSB%d", salt);
   p->serialPortsHistory[0] = p->serialPorts[0];
   // Makes the history speed differ from the port's, 9609 against 9602 for salt 2, so a mix-up of
   // the tables shows. For salt 1 the save brings the port's speed into the history again.
   p->serialPortsHistory[0].baudRate += 7;
   // Clears the number pattern from the unused slots, names included.
   for ( int i = 1; i < MAX_SERIAL_PORTS; i++ )
      p->serialPorts[i] = p->serialPortsHistory[i] = {"", 0, 0, 0};
}

// A file cut after each of its lines keeps what was read, sets the fall-back of the failed
// value, and leaves the rest as it was.
TEST_F(CtrlSettings, FileCutAfterEachLine)
{
   t_ControllerSettings* p = get_ControllerSettings();
   distinctSettings(p, 1);
   ASSERT_EQ(save_ControllerSettings(), 1);
   const t_ControllerSettings file = *p; // saving merged the port into the history
   const std::string full = readFile(CONTROLLER_SETTINGS_FILE);
   ASSERT_EQ(lineCount(full), 25); // one port and one history entry
   // From here memory holds the salt 2 values and the file the salt 1 values, so each field shows
   // whether it was read, kept or set to a fall-back.
   distinctSettings(p, 2);
   const t_ControllerSettings before = *p;

   // In file order: the line, the fields it sets, and whether a missing line falls back
   // (independent), keeps the old values (keep), or falls back and ends the reading (chain).
   enum Mode
   {
      // The field falls back and reading goes on; with just the tag line left, all the items of
      // this mode fall back.
      Independent,
      Keep,
      // The first missing item of this mode is the last one changed; all later items keep their
      // old values.
      Chain,
      Skip
   };
   struct Item
   {
      int line;
      Mode mode;
      // Copies the item's fields from the file's settings into the expected ones; used when the
      // line survived the cut.
      std::function<void(t_ControllerSettings*, const t_ControllerSettings&)> take;
      // Sets the fall-back values. It is null for Keep and Skip, whose fields are left alone, so
      // the loop must test the mode before calling it.
      std::function<void(t_ControllerSettings*)> fallback;
   };
   const std::vector<Item> items = {
      {2, Independent, [](auto* e, auto& f) { e->valueG = f.valueG; }, [](auto* e) { e->valueG = 0; }},
      {3, Independent, [](auto* e, auto& f) { e->valueA = f.valueA; }, [](auto* e) { e->valueA = 0; }},
      {4, Independent, [](auto* e, auto& f) { e->valueB = f.valueB; }, [](auto* e) { e->valueB = 45; }},
      {5, Independent, [](auto* e, auto& f) { e->valueC = f.valueC; }, [](auto* e) { e->valueC = 5; }},
      {6, Independent, [](auto* e, auto& f) { e->valueD1 = f.valueD1, e->valueD2 = f.valueD2, e->valueD3 = f.valueD3; },
       [](auto* e) { e->valueD1 = e->valueD2 = e->valueD3 = 0; }},
      {8, Keep,
       [](auto* e, auto& f) {
          e->priorityValue1 = f.priorityValue1, e->priorityValue2 = f.priorityValue2,
          e->priorityValue3 = f.priorityValue3;
          e->priorityLevel1 = f.priorityLevel1, e->priorityLevel2 = f.priorityLevel2;
       },
       nullptr},
      {13, Chain,
       [](auto* e, auto& f) {
          e->videoUsbEnabled = f.videoUsbEnabled, e->videoUsbPort = f.videoUsbPort, e->videoUsbSize = f.videoUsbSize;
       },
       [](auto* e) { e->videoUsbEnabled = 0, e->videoUsbPort = 0, e->videoUsbSize = 1024; }},
      {14, Chain,
       [](auto* e, auto& f) {
          e->telemUsbEnabled = f.telemUsbEnabled, e->telemUsbPort = f.telemUsbPort, e->telemUsbSize = f.telemUsbSize;
       },
       [](auto* e) { e->telemUsbEnabled = 0, e->telemUsbPort = 0, e->telemUsbSize = 1024; }},
      {15, Chain, [](auto* e, auto& f) { e->valueE1 = f.valueE1, e->valueE2 = f.valueE2; },
       [](auto* e) { e->valueE1 = e->valueE2 = -1; }},
      {16, Chain, [](auto* e, auto& f) { e->valueF1 = f.valueF1, e->valueF2 = f.valueF2; },
       [](auto* e) { e->valueF1 = 255, e->valueF2 = 0; }},
      {17, Chain, [](auto* e, auto& f) { e->valueH1 = f.valueH1; }, [](auto* e) { e->valueH1 = 10; }},
      {17, Chain, [](auto* e, auto& f) { e->valueH2 = f.valueH2; }, [](auto* e) { e->valueH2 = 1; }},
      {18, Chain, [](auto* e, auto& f) { e->valueI1 = f.valueI1, e->valueI2 = f.valueI2; },
       [](auto* e) { e->valueI1 = 30, e->valueI2 = 100; }},
      {19, Skip, [](auto* e, auto& f) { e->serialPorts[0].supported = f.serialPorts[0].supported; }, nullptr},
      {20, Skip, [](auto* e, auto& f) { e->serialPortsHistory[0].supported = f.serialPortsHistory[0].supported; },
       nullptr},
      {21, Chain, [](auto* e, auto& f) { e->valueJ = f.valueJ, e->ethAddress = f.ethAddress; },
       [](auto* e) { e->valueJ = 0, e->ethAddress = (192u << 24 | 168u << 16 | 1u << 8 | 20u); }},
      {22, Chain,
       [](auto* e, auto& f) {
          e->videoEthEnabled = f.videoEthEnabled, e->videoEthPort = f.videoEthPort, e->videoEthSize = f.videoEthSize;
       },
       [](auto* e) { e->videoEthEnabled = 0, e->videoEthPort = 5010, e->videoEthSize = 1024; }},
      {23, Chain, [](auto* e, auto& f) { e->valueK = f.valueK; }, [](auto* e) { e->valueK = 1; }},
      {24, Chain, [](auto* e, auto& f) { e->valueL1 = f.valueL1, e->valueL2 = f.valueL2; },
       [](auto* e) { e->valueL1 = 1, e->valueL2 = 0; }},
      {25, Chain, [](auto* e, auto& f) { e->valueM = f.valueM; }, [](auto* e) { e->valueM = 4; }},
   };

   for ( int n = 1; n <= 25; n++ )
   {
      writeFile(CONTROLLER_SETTINGS_FILE, firstLines(full, n));
      *p = before;
      // Even the bare tag line is enough for a result of 1; missing fields are logged and filled
      // in, not treated as a failed load.
      ASSERT_EQ(load_ControllerSettings(), 1) << "cut after line " << n;

      // Builds the expected settings from the old values, then applies the tables, and after them
      // the items in file order.
      t_ControllerSettings e = before;
      // Serial tables: count on lines 9 / 11, the entry on lines 10 / 12.
      e.serialPortsCount = (n >= 9) ? 1 : 0;
      if ( n >= 10 )
         e.serialPorts[0] = file.serialPorts[0], e.serialPorts[0].supported = before.serialPorts[0].supported;
      else if ( n == 9 )
         e.serialPorts[0].usage = 0;
      // The history follows the same pattern two lines later. With a count of 0 the slot itself is
      // not cleared, so its old content is still expected.
      e.serialPortsHistoryCount = (n >= 11) ? 1 : 0;
      if ( n >= 12 )
         e.serialPortsHistory[0] = file.serialPortsHistory[0],
         e.serialPortsHistory[0].supported = before.serialPortsHistory[0].supported;
      else if ( n == 11 )
         e.serialPortsHistory[0].usage = 0;
      bool ended = false;
      for ( const Item& item : items )
      {
         if ( ended )
            break;
         if ( item.line <= n )
         {
            item.take(&e, file);
            continue;
         }
         if ( item.mode == Independent || item.mode == Chain )
            item.fallback(&e);
         ended = (item.mode == Chain);
      }
      // Repairs: the fall-backs of the USB outputs are port 0, which is what the repair gives too.
      EXPECT_EQ(memcmp(p, &e, sizeof(e)), 0) << "cut after line " << n;
      // The comparison above tells only that something differs; this lists each differing word
      // with both numbers, which leads to the field.
      if ( memcmp(p, &e, sizeof(e)) != 0 )
      {
         const int32_t* a = (const int32_t*)p;
         const int32_t* b = (const int32_t*)&e;
         for ( size_t i = 0; i < sizeof(e) / 4; i++ )
            if ( a[i] != b[i] )
               ADD_FAILURE() << "word " << i << ": " << a[i] << " expected " << b[i];
      }
   }
   EXPECT_TRUE(logHas("Incomplete/Invalid settings file config/controller_settings.cfg"));
}

} // namespace
