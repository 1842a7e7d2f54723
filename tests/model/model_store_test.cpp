// Model store: save with backup, load with fall-back and repair, data safety of the two files,
// statistics kept on request, reload on change, and the controller and spectator lists.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

#include <zarn/models.h>
#include "model_test_util.h"
#include "simboard.h"

using namespace modeltest;
using simboard::Board;

namespace {

const char* kMain = "config/current_vehicle.mdl";
const char* kBackup = "config/current_vehicle.bak";

// Tests here run as a controller, the side that keeps the lists of vehicles; each one gets a new
// board and its own directories.
struct ModelStore : ::testing::Test
{
   Board board;
   void SetUp() override
   {
      prepareInstallDir();
      setStation(true);
   }
};

} // namespace

// The save raises the counter from fillRich's 41 to 42 before writing, so the files already hold
// 42. It also replaces the slash and dot in the record's own name. The history folder prints the
// id as a signed number: 0xDEADBEEF is -559038737, hence the two dashes.
TEST_F(ModelStore, SaveWritesIdenticalBackupAndHistoryFolder)
{
   Model a;
   fillRich(a);
   strcpy(a.vehicle_name, "a/b.c");
   ASSERT_EQ(a.saveToFile("config/models/ctrl-3.mdl", true), 1);
   EXPECT_EQ(a.save_counter, 42);
   EXPECT_STREQ(a.vehicle_name, "a_b_c");
   EXPECT_EQ(Board::read("config/models/ctrl-3.mdl"), Board::read("config/models/ctrl-3.bak"));
   EXPECT_NE(Board::read("config/models/ctrl-3.bak").find("savecounter: 42\n"), std::string::npos);
   EXPECT_TRUE(Board::exists("config/models/history--559038737"));
   EXPECT_TRUE(logContains("Saved vehicle configuration to file: config/models/ctrl-3.mdl"));
}

// The load itself writes the main file again. The 1330 in its fourth line is 0x0532, the current
// version, where fillRich had put 0x0421 into the record.
TEST_F(ModelStore, MissingMainIsRestoredFromBackup)
{
   Model a;
   fillRich(a);
   ASSERT_EQ(a.saveToFile(kMain, true), 1);
   unlink(kMain);
   Model b;
   EXPECT_EQ(b.loadFromFile(kMain, true), 1);
   EXPECT_EQ(b.getLoadedFileVersion(), 7u);
   EXPECT_EQ(b.vehicle_id, a.vehicle_id);
   EXPECT_TRUE(logContains("Invalid main model file. Restoring from backup model file."));
   EXPECT_TRUE(logContains("Restored main model file from backup model file."));
   // The repaired main file carries the current software version.
   EXPECT_EQ(fileLines(kMain)[3].rfind("id: 1330 ", 0), 0u);
   Model c;
   EXPECT_EQ(c.loadFromFile(kMain, true), 1);
   EXPECT_STREQ(c.vehicle_name, "My Drone");
}

// The broken texts range from an empty file to the first third of a good one. Each load must also
// repair the main file, while the backup has to stay intact because the next round reads it again.
TEST_F(ModelStore, CorruptMainFallsBackToBackupOrDefaults)
{
   Model a;
   fillRich(a);
   ASSERT_EQ(a.saveToFile(kMain, true), 1);
   const std::string good = Board::read(kMain);
   const std::string corrupt[] = {"", "ver: 7\n", "garbage\n", "ver: 8\nvIII.4stamp\n",
                                  good.substr(0, good.size() / 3)};
   for ( const std::string& text : corrupt )
   {
      Board::write(kMain, text);
      Model b;
      EXPECT_EQ(b.loadFromFile(kMain, true), 1);
      EXPECT_EQ(b.vehicle_id, 0xDEADBEEFu);
      EXPECT_EQ(b.radio_tx_power, 50);
      EXPECT_EQ(Board::read(kMain).substr(0, 7), "ver: 7\n");
   }

   Board::write(kMain, "ver: 7\nvIII.4stamp\nsavecounter: x\n");
   unlink(kBackup);
   Model c;
   c.vehicle_id = 0xDEADBEEF;
   // With neither file usable the load returns 0, reports version 0 and leaves the default power
   // of 40, not the 50 that was saved.
   EXPECT_EQ(c.loadFromFile(kMain, true), 0);
   EXPECT_EQ(c.getLoadedFileVersion(), 0u);
   EXPECT_EQ(c.radio_tx_power, 40);
   EXPECT_TRUE(logContains(
      "Failed to load vehicle configuration from file: config/current_vehicle.mdl (missing file, missing backup)"));
   EXPECT_FALSE(Board::exists(kBackup)); // the load writes nothing
}

TEST_F(ModelStore, LoadWithoutStatsKeepsTheRecordsCounters)
{
   Model a;
   fillRich(a);
   ASSERT_EQ(a.saveToFile(kMain, true), 1);
   Model b;
   // The pointer walks over 18 counters from stats_current_on_time to stats_total_min_voltage.
   // This relies on their being declared one after the other as uint32_t: a field added, removed
   // or moved in that block changes what the loops cover.
   uint32_t* stats = &b.stats_current_on_time;
   for ( int i = 0; i < 18; i++ )
      stats[i] = 9000 + i;
   ASSERT_EQ(b.loadFromFile(kMain, false), 1);
   for ( int i = 0; i < 18; i++ )
      EXPECT_EQ(stats[i], 9000u + i) << i;
   EXPECT_STREQ(b.vehicle_name, "My Drone");

   // Also when the record comes from the backup.
   unlink(kMain);
   ASSERT_EQ(b.loadFromFile(kMain, false), 1);
   for ( int i = 0; i < 18; i++ )
      EXPECT_EQ(stats[i], 9000u + i) << i;

   // The repaired main file was written with the kept counters; the backup has the file's.
   Model c;
   ASSERT_EQ(c.loadFromFile(kMain, true), 1);
   EXPECT_EQ(c.stats_current_on_time, 9000u);
   unlink(kMain);
   // The main file is gone again, so this reads the backup. Its 101 is fillRich's value, which
   // shows that the repair above wrote 9000 to the main file alone.
   ASSERT_EQ(b.loadFromFile(kMain, true), 1);
   EXPECT_EQ(b.stats_current_on_time, 101u);
   EXPECT_EQ(b.stats_total_min_voltage, 11800u);
}

// A full disk (here /dev/full) or an interrupted write of one file never touches the other copy.
TEST_F(ModelStore, FailedWriteLeavesTheOtherCopyReadable)
{
   Model a;
   fillRich(a);
   ASSERT_EQ(a.saveToFile(kMain, true), 1);
   const std::string previous = Board::read(kBackup);

   // Each file is written to "<name>.tmp" first: /dev/full there makes its write fail.
   std::string mainTemp = std::string(kMain) + ".tmp", backupTemp = std::string(kBackup) + ".tmp";
   // A bind mount needs an existing target, so an empty temporary file comes first. Mounting also
   // needs root rights; without them the ASSERT ends the test here.
   Board::write(mainTemp, "");
   ASSERT_EQ(mount("/dev/full", mainTemp.c_str(), nullptr, MS_BIND, nullptr), 0);
   a.radio_tx_power = 60;
   // When the main file cannot be written, the save returns 0 and must leave the backup with its
   // previous content, power 50 and not 60.
   EXPECT_EQ(a.saveToFile(kMain, true), 0);
   EXPECT_EQ(Board::read(kBackup), previous);
   EXPECT_TRUE(logContains("Failed to save vehicle configuration to file: config/current_vehicle.mdl"));
   // The mount has to go before the unlink, as a mount point cannot be removed.
   ASSERT_EQ(umount(mainTemp.c_str()), 0);
   unlink(mainTemp.c_str());

   // The main file is unreadable: the load takes the backup of the previous save.
   unlink(kMain);
   Board::write(kMain, "ver: 7\nvIII.4stamp\nsavecounter: 4");
   Model b;
   EXPECT_EQ(b.loadFromFile(kMain, true), 1);
   EXPECT_EQ(b.radio_tx_power, 50);

   // The backup cannot be written: the save fails, the main file is complete.
   Board::write(backupTemp, "");
   ASSERT_EQ(mount("/dev/full", backupTemp.c_str(), nullptr, MS_BIND, nullptr), 0);
   a.radio_tx_power = 61;
   // A result of 0 does not mean that nothing was written: the main file already holds 61. The
   // backup is deleted below so that the load can get this value only from the main file.
   EXPECT_EQ(a.saveToFile(kMain, true), 0);
   ASSERT_EQ(umount(backupTemp.c_str()), 0);
   unlink(backupTemp.c_str());
   unlink(kBackup);
   Model c;
   EXPECT_EQ(c.loadFromFile(kMain, true), 1);
   EXPECT_EQ(c.radio_tx_power, 61);
}

TEST_F(ModelStore, ReloadIfChangedFollowsTheSaveCounter)
{
   Model a;
   EXPECT_EQ(a.reloadIfChanged(true), 0); // no file
   fillRich(a);
   ASSERT_EQ(a.saveToFile(kMain, true), 1);
   Model b;
   ASSERT_EQ(b.loadFromFile(kMain, true), 1);
   b.radio_tx_power = 1;
   // The result 1 says that the file could be read, not that the record was reloaded.
   EXPECT_EQ(b.reloadIfChanged(true), 1);
   EXPECT_EQ(b.radio_tx_power, 1); // same counter: not reloaded

   a.radio_tx_power = 63;
   // This save moves the file's counter from 42 to 43 while b still holds 42, and the difference
   // triggers the reload.
   ASSERT_EQ(a.saveToFile(kMain, true), 1);
   EXPECT_EQ(b.reloadIfChanged(true), 1);
   EXPECT_EQ(b.radio_tx_power, 63);
   EXPECT_EQ(b.save_counter, a.save_counter);

   // The file has no savecounter line, so there is no new counter to act on and the record keeps
   // its power of 2.
   Board::write(kMain, "ver: 7\nvIII.4stamp\n");
   b.radio_tx_power = 2;
   EXPECT_EQ(b.reloadIfChanged(true), 1);
   EXPECT_EQ(b.radio_tx_power, 2);
}

// addNewModel refuses a 50th entry, although loadModels can fill 50, as the next test shows.
TEST_F(ModelStore, ControllerListCapacityAndDelete)
{
   for ( int i = 0; i < 49; i++ )
   {
      Model* m = addNewModel();
      ASSERT_NE(m, nullptr) << i;
      m->vehicle_id = 1000 + i;
   }
   EXPECT_EQ(getModelsCount(), 49);
   const std::string before = logText();
   EXPECT_EQ(addNewModel(), nullptr);
   EXPECT_EQ(logText(), before); // a full list logs nothing
   EXPECT_EQ(getModelAtIndex(50), nullptr);
   EXPECT_EQ(getModelAtIndex(-1), nullptr);

   // Deleting index 1 moves the later entries down without copying them: third keeps its address
   // and is now at index 1, and id 1048 goes from index 48 to 47. The current vehicle file is
   // removed, and the list is saved with its new count.
   Model* second = getModelAtIndex(1);
   Model* third = getModelAtIndex(2);
   EXPECT_EQ(findModelWithId(third->vehicle_id), third);
   Board::write(kMain, "x");
   deleteModel(second);
   EXPECT_EQ(getModelsCount(), 48);
   EXPECT_EQ(getModelAtIndex(1), third);
   EXPECT_EQ(findModelWithId(1001), nullptr);
   EXPECT_EQ(findModelWithId(1048), getModelAtIndex(47));
   EXPECT_FALSE(Board::exists(kMain));
   EXPECT_EQ(Board::read("config/current_vehicle_count.cfg"), "48\n");
   EXPECT_TRUE(Board::exists("config/models/ctrl-47.mdl"));

   // The stranger is a local object that was never in the list, so deleteModel may only log and
   // must not free it.
   Model stranger;
   stranger.vehicle_id = 1;
   deleteModel(&stranger);
   deleteModel(nullptr);
   EXPECT_EQ(getModelsCount(), 48);
   EXPECT_TRUE(logContains("Tried to delete a model that is not in the list."));
   EXPECT_TRUE(logContains("Tried to delete a NULL model object."));
   deleteAllModels();
   EXPECT_EQ(getModelsCount(), 0);
   deleteModel(third);
   EXPECT_TRUE(logContains("Tried to delete a model when there are none in the list."));
}

TEST_F(ModelStore, ControllerListSavesAndLoadsInOrder)
{
   for ( int i = 0; i < 3; i++ )
   {
      Model* m = addNewModel();
      m->vehicle_id = 100 + i;
      m->is_spectator = false;
   }
   ASSERT_EQ(saveModels(), 1);
   // This empties the list in memory only; the saved files stay, since the load below brings back
   // three vehicles.
   deleteAllModels();
   ASSERT_EQ(loadModels(), 1);
   ASSERT_EQ(getModelsCount(), 3);
   for ( int i = 0; i < 3; i++ )
      EXPECT_EQ(getModelAtIndex(i)->vehicle_id, 100u + i);

   // A count above the files present stops at the first failing load.
   Board::write("config/current_vehicle_count.cfg", "5\n");
   ASSERT_EQ(loadModels(), 1);
   EXPECT_EQ(getModelsCount(), 3);

   // A count above the list's capacity never runs past it.
   const std::string file = Board::read("config/models/ctrl-0.mdl");
   for ( int i = 0; i < 60; i++ )
      Board::write("config/models/ctrl-" + std::to_string(i) + ".mdl", file);
   Board::write("config/current_vehicle_count.cfg", "1000\n");
   ASSERT_EQ(loadModels(), 1);
   EXPECT_EQ(getModelsCount(), 50);
   EXPECT_EQ(addNewModel(), nullptr);
}

TEST_F(ModelStore, SpectatorListKeepsTheMostRecentFirst)
{
   for ( uint32_t id = 1; id <= 10; id++ )
      ASSERT_EQ(addModelSpectator(id)->vehicle_id, id);
   EXPECT_EQ(getModelsSpectatorCount(), 10);
   EXPECT_EQ(getModelSpectator(0)->vehicle_id, 10u);
   EXPECT_EQ(getModelSpectator(9)->vehicle_id, 1u);

   // Index 5 happens to hold id 5, as the order is 10, 9, 8, 7, 6, 5. Adding a known id returns
   // the same object, moves it to the front and leaves the count at 10.
   Model* five = getModelSpectator(5);
   EXPECT_EQ(addModelSpectator(5), five);
   EXPECT_EQ(getModelsSpectatorCount(), 10);
   const uint32_t order[] = {5, 10, 9, 8, 7, 6, 4, 3, 2, 1};
   for ( int i = 0; i < 10; i++ )
      EXPECT_EQ(getModelSpectator(i)->vehicle_id, order[i]) << i;

   addModelSpectator(11); // the oldest (1) falls out
   EXPECT_EQ(getModelsSpectatorCount(), 10);
   EXPECT_EQ(getModelSpectator(0)->vehicle_id, 11u);
   EXPECT_EQ(getModelSpectator(9)->vehicle_id, 2u);
   EXPECT_EQ(getModelSpectator(10), nullptr);

   // The argument is an index, not an id: index 9 holds id 2. The others move down by one, so id 3
   // ends up last. Index 10 is past the end and changes nothing.
   moveModelSpectatorToTop(9);
   EXPECT_EQ(getModelSpectator(0)->vehicle_id, 2u);
   EXPECT_EQ(getModelSpectator(1)->vehicle_id, 11u);
   moveModelSpectatorToTop(10);
   EXPECT_EQ(getModelSpectator(0)->vehicle_id, 2u);

   ASSERT_EQ(saveModelsSpectator(), 1);
   deleteAllModels();
   ASSERT_EQ(loadModelsSpectator(), 1);
   ASSERT_EQ(getModelsSpectatorCount(), 10);
   EXPECT_EQ(getModelSpectator(0)->vehicle_id, 2u);
   EXPECT_EQ(getModelSpectator(9)->vehicle_id, 3u);
}

// An entry matches only if both id and mode agree. The controller entry takes the new power of 55
// but keeps its own 500 mAh instead of the incoming 1, while the spectator entry with the same id
// 77 stays as it was.
TEST_F(ModelStore, SaveModelUpdatesMatchingEntriesAndKeepsTheirStatistics)
{
   Model* ctrl = addNewModel();
   ctrl->vehicle_id = 77;
   ctrl->is_spectator = false;
   ctrl->stats_total_mah = 500;
   Model* spect = addModelSpectator(77); // spectator mode: not the same vehicle and mode
   spect->radio_tx_power = 3;

   Model changed;
   fillRich(changed);
   changed.vehicle_id = 77;
   changed.is_spectator = false;
   changed.stats_total_mah = 1;
   changed.radio_tx_power = 55;
   EXPECT_EQ(saveAsCurrentModel(&changed), 1);
   EXPECT_TRUE(logContains("Found matching controller vehicle in list."));
   EXPECT_FALSE(logContains("Found matching spectator vehicle in list."));
   EXPECT_EQ(ctrl->radio_tx_power, 55);
   EXPECT_EQ(ctrl->stats_total_mah, 500u);
   EXPECT_EQ(spect->radio_tx_power, 3);
   Model current;
   ASSERT_EQ(current.loadFromFile(kMain, true), 1);
   EXPECT_EQ(current.vehicle_id, 77u);
   EXPECT_EQ(saveAsCurrentModel(nullptr), 0);
}

// A power cut during a save can leave the main file cut at any byte. With a complete backup, every
// main file cut before its last value gives the backup's values (also those of the last line) and
// is repaired from it. A main file that ends right after a value of its last line is complete.
TEST_F(ModelStore, MainFileCutAtAnyByteLoadsTheCompleteBackup)
{
   Model mainRecord, backupRecord;
   fillRich(mainRecord);
   fillRich(backupRecord);
   strcpy(mainRecord.vehicle_name, "main");
   strcpy(backupRecord.vehicle_name, "backup");
   mainRecord.video_link_profiles[4].fixed_qp = 11;
   backupRecord.video_link_profiles[4].fixed_qp = 42;
   ASSERT_EQ(backupRecord.saveToFile(kMain, true), 1);
   const std::string backup = Board::read(kBackup);
   ASSERT_EQ(mainRecord.saveToFile(kMain, true), 1);
   const std::string whole = Board::read(kMain);
   ASSERT_GT(whole.size(), 1000u);
   const std::string lastValue = "11\n"; // the last profile's fixed_qp
   ASSERT_EQ(whole.substr(whole.size() - lastValue.size()), lastValue);

   int wrong = 0;
   for ( size_t cut = 0; cut <= whole.size() - lastValue.size(); cut++ )
   {
      Board::write(kMain, whole.substr(0, cut));
      Board::write(kBackup, backup);
      Model m;
      m.loadFromFile(kMain, true);
      if ( std::string(m.vehicle_name) != "backup" || m.video_link_profiles[4].fixed_qp != 42 )
      {
         wrong++;
         ADD_FAILURE() << "main file cut at byte " << cut << " of " << whole.size() << " loaded as " << m.vehicle_name;
      }
      if ( 0 == cut % 97 )
      {
         // Repaired: the main file is complete again, with the backup's values.
         Model again;
         EXPECT_EQ(again.loadFromFile(kMain, true), 1);
         EXPECT_STREQ(again.vehicle_name, "backup") << cut;
         EXPECT_EQ(Board::read(kMain).size(), backup.size()) << cut;
      }
   }
   EXPECT_EQ(wrong, 0);

   // The complete main file is taken over its backup, also without its last newline (a hand edit),
   // and neither file is rewritten.
   for ( const std::string& text : {whole, whole.substr(0, whole.size() - 1)} )
   {
      SCOPED_TRACE(text.size());
      Board::write(kMain, text);
      Board::write(kBackup, backup);
      Model m;
      EXPECT_EQ(m.loadFromFile(kMain, true), 1);
      EXPECT_STREQ(m.vehicle_name, "main");
      EXPECT_EQ(m.video_link_profiles[4].fixed_qp, 11);
      EXPECT_EQ(Board::read(kMain), text);
      EXPECT_EQ(Board::read(kBackup), backup);
   }
}
