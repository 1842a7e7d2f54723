// Every settings and state file the library saves, killed (SIGKILL) at random points of its save:
// the file must then hold the complete old or the complete new content, never a cut or empty one.
// A failing storage (/dev/full) and a full one (a small tmpfs over config/) make the save report
// failure and leave the old file as it was.

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <zarn/config.h>
#include <zarn/ctrl_settings.h>
#include <zarn/encr.h>
#include "core/file_save.h"
#include <zarn/hardware.h>
#include <zarn/models.h>
#include "simboard.h"
#include "test_helpers.h"

using simboard::Board;

namespace {

using testhelp::readFile;

// One saved file: save(0) and save(1) write two different complete contents. result is the save
// function's own result (1 for the functions that return nothing); failText its failure log text
// (none for the helper itself: its callers log).
struct Saved
{
   const char* name;
   std::vector<std::string> paths;
   std::function<int(int)> save;
   const char* failText;
   bool hasResult = true;
   int trials = 200; // kill trials (fewer for a save that runs shell commands)
};

Model* s_pModel = nullptr;
simboard::Board* s_pBoard = nullptr;

std::vector<Saved> savedFiles()
{
   return {
      {"ui preferences",
       {"config/ui_preferences.cfg"},
       [](int v) {
          get_Preferences()->values[1] = 100 + v;
          return save_Preferences();
       },
       "Failed to save preferences to file: config/ui_preferences.cfg"},
      {"controller settings",
       {"config/controller_settings.cfg"},
       [](int v) {
          get_ControllerSettings()->valueG = 40 + v;
          return save_ControllerSettings();
       },
       "Failed to save controller settings to file: config/controller_settings.cfg"},
      {"pass phrase",
       {"config/current_pph.cfg"},
       [](int v) { return spp(v ? "a longer pass phrase of several blocks" : "short"); },
       "Failed to save the pass phrase to file: config/current_pph.cfg"},
      {"single value, unsigned",
       {"config/value_u.cfg"},
       [](int v) {
          save_simple_config_fileU("config/value_u.cfg", 7u + (unsigned)v * 1000000u);
          return 1;
       },
       "Failed to simple configuration to file: config/value_u.cfg",
       false},
      {"single value, signed",
       {"config/current_vehicle_count.cfg"},
       [](int v) {
          save_simple_config_fileI("config/current_vehicle_count.cfg", v ? -123456 : 3);
          return 1;
       },
       "Failed to save simple configuration to file: config/current_vehicle_count.cfg",
       false},
      {"NIC info file",
       {"config/current_nics.cfg"},
       [](int v) {
          hardware_get_nic_info(0)->currentFrequency = v ? 2472 : 5745;
          hardware_save_nics();
          return 1;
       },
       "Failed to save NIC HW Info file.",
       false},
      {"boot count and role files (the save helper)",
       {"config/boot_count.cfg"},
       [](int v) { return file_save_buffer("config/boot_count.cfg", v ? "41\n" : "123456\n", v ? 3 : 7, 0644); },
       nullptr},
      {"boot configuration edit",
       {"/boot/config.txt"},
       [](int v) {
          if ( !Board::exists("/boot/config.txt") )
             Board::write("/boot/config.txt", "# settings\ngpu_mem=64\ndisable_splash=1\n");
          config_file_set_value("/boot/config.txt", "gpu_mem", v ? 128 : 64);
          return 1;
       },
       "Failed to save configuration file: /boot/config.txt",
       false},
      {"board files on the boot partition",
       {"/boot/zarn_board.txt", "/boot/zarn_wifi.txt", "/boot/zarn_board_desc.txt"},
       [](int v) {
          s_pBoard->revision(v ? "a03111" : "2a020d3");
          hardware_detectBoardType();
          return 1;
       },
       nullptr,
       false,
       120},
      {"model and its backup",
       {"config/current_vehicle.mdl", "config/current_vehicle.bak"},
       [](int v) {
          // The save counter is part of the file: keep it equal for equal contents.
          s_pModel->save_counter = 10;
          snprintf(s_pModel->vehicle_name, sizeof(s_pModel->vehicle_name), "%s", v ? "second" : "first");
          return s_pModel->saveToFile("config/current_vehicle.mdl", false);
       },
       "Failed to save vehicle configuration to file: config/current_vehicle."},
   };
}

class CrashSafety : public ::testing::Test
{
protected:
   void SetUp() override
   {
      b.nic({"wlan0", "rtl88xxau", "00:c0:ca:ab:cd:ef", "1-1.3", 0, simboard::kBands58});
      ASSERT_EQ(0, system("mkdir -p config/models logs"));
      hardware_enumerate_nics();
      ASSERT_NE(nullptr, hardware_get_nic_info(0));
      reset_Preferences();
      reset_ControllerSettings();
      s_pModel = new Model();
      s_pModel->resetToDefaults(true);
      s_pBoard = &b;
   }
   void TearDown() override { delete s_pModel; }

   // The two complete contents of each file of f.
   std::vector<std::vector<std::string>> references(const Saved& f)
   {
      std::vector<std::vector<std::string>> refs(2);
      for ( int v = 0; v < 2; v++ )
      {
         EXPECT_EQ(1, f.save(v));
         for ( const auto& p : f.paths )
            refs[v].push_back(readFile(p));
      }
      EXPECT_NE(refs[0], refs[1]);
      return refs;
   }

   static std::string softErrors() { return readFile("logs/log_errors_soft.txt"); }

   Board b;
};

long long nowMicros()
{
   struct timespec t;
   clock_gettime(CLOCK_MONOTONIC, &t);
   return (long long)t.tv_sec * 1000000LL + t.tv_nsec / 1000;
}

// Kills the saving child with its whole process group and waits until the last process of it has
// ended. The board row's save runs programs (the scenario shell that sets the revision, the shell
// that reads it back): left running after the child, a scenario shell would still be rewriting the
// board's cpuinfo while the next child detects, which then reads no revision and saves board 0.
void killSaver(pid_t group)
{
   kill(-group, SIGKILL);
   // This process is the subreaper of the child's programs: those it left come here when it
   // ends, so the loop ends only when the last one has.
   while ( waitpid(-group, nullptr, 0) > 0 || EINTR == errno )
   {}
}

// A child saves the two contents in turn without end; it is killed after a random time spread
// over a few saves (busy-waited: sleeps are too coarse to land inside a save).
TEST_F(CrashSafety, KillDuringSaveNeverLeavesACutFile)
{
   ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1L, 0L, 0L, 0L));
   std::mt19937 random(12345);
   for ( const Saved& f : savedFiles() )
   {
      SCOPED_TRACE(f.name);
      auto refs = references(f);
      long long start = nowMicros();
      for ( int i = 0; i < 10; i++ )
         f.save(i % 2);
      long long spread = 3 * (nowMicros() - start) / 10 + 300;

      int lost = 0;
      for ( int trial = 0; trial < f.trials; trial++ )
      {
         pid_t pid = fork();
         ASSERT_GE(pid, 0);
         if ( 0 == pid )
         {
            setpgid(0, 0);
            for ( int v = 0;; v ^= 1 )
               f.save(v);
         }
         setpgid(pid, pid);
         long long until = nowMicros() + (long long)(random() % (unsigned long)spread);
         while ( nowMicros() < until )
         {}
         killSaver(pid);
         for ( size_t k = 0; k < f.paths.size(); k++ )
         {
            std::string now = readFile(f.paths[k]);
            if ( now != refs[0][k] && now != refs[1][k] )
            {
               lost++;
               ADD_FAILURE() << f.paths[k] << " after trial " << trial << ": " << now.size() << " bytes, "
                             << ::testing::PrintToString(now);
            }
         }
      }
      EXPECT_EQ(0, lost) << "of " << f.trials << " trials";
   }
}

// A storage that refuses every write (the temporary file is /dev/full) and a full one: each save
// reports and logs the failure, and the old file stays complete.
TEST_F(CrashSafety, FailingOrFullStorageKeepsTheOldFile)
{
   for ( const Saved& f : savedFiles() )
   {
      SCOPED_TRACE(f.name);
      for ( const char* storage : {"/dev/full", "full tmpfs"} )
      {
         SCOPED_TRACE(storage);
         bool full = (std::string(storage) != "/dev/full");
         // The files' folder (config/ or /boot) on a small storage of its own, filled up after
         // the old file was saved.
         const std::string folder = f.paths[0].substr(0, f.paths[0].rfind('/'));
         if ( full )
         {
            ASSERT_EQ(0, mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k"));
         }
         auto refs = references(f);
         std::vector<std::string> mounted;
         if ( full )
         {
            int fd = open((folder + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
            char block[4096] = {0};
            while ( write(fd, block, sizeof(block)) > 0 )
            {}
            close(fd);
         }
         else
            for ( const auto& p : f.paths )
            {
               std::string temp = p + ".tmp";
               Board::write(temp, "");
               ASSERT_EQ(0, mount("/dev/full", temp.c_str(), nullptr, MS_BIND, nullptr));
               mounted.push_back(temp);
            }
         size_t errorsBefore = softErrors().size();

         int result = f.save(0);
         if ( f.hasResult )
         {
            EXPECT_EQ(0, result);
         }
         if ( nullptr != f.failText )
         {
            EXPECT_NE(std::string::npos, softErrors().find(f.failText, errorsBefore)) << softErrors();
         }
         for ( size_t k = 0; k < f.paths.size(); k++ )
            EXPECT_EQ(refs[1][k], readFile(f.paths[k])) << f.paths[k];

         for ( const auto& m : mounted )
         {
            EXPECT_EQ(0, umount(m.c_str()));
            unlink(m.c_str());
         }
         if ( full )
         {
            EXPECT_EQ(0, umount(folder.c_str()));
         }
      }
   }
}

// The save helper itself on the way the start-up program keeps the boot count: a killed save
// leaves the old or the new count; a name with another account's link in its place is replaced,
// not written through, and so is a link at the temporary file's name, whoever made it.
TEST_F(CrashSafety, SaveHelperReplacesALinkInsteadOfFollowingIt)
{
   Board::write("config/target.txt", "keep\n");
   ASSERT_EQ(0, symlink("target.txt", "config/boot_count.cfg"));
   ASSERT_EQ(0, lchown("config/boot_count.cfg", 65534, 65534));
   ASSERT_EQ(0, symlink("target.txt", "config/boot_count.cfg.tmp"));
   ASSERT_EQ(1, file_save_buffer("config/boot_count.cfg", "5\n", 2, 0644));
   EXPECT_EQ("keep\n", readFile("config/target.txt"));
   EXPECT_EQ("5\n", readFile("config/boot_count.cfg"));
   struct stat st;
   ASSERT_EQ(0, lstat("config/boot_count.cfg", &st));
   EXPECT_TRUE(S_ISREG(st.st_mode));
   EXPECT_EQ(0644u, st.st_mode & 07777);
   EXPECT_NE(0, access("config/boot_count.cfg.tmp", F_OK));
}

} // namespace
