// zarn_start against another local account ("nobody"): links, folders and pipes planted in tmp/
// while it was open to every account (as earlier installs left it) never make the start write
// through them or use them; afterwards tmp/ and the settings under config/ are closed to others.
#include "other_user.h"
#include "simboard.h"

#include <gtest/gtest.h>

#include <semaphore.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

using simboard::Board;

namespace {

class StartAttacks : public ::testing::Test
{
protected:
   void SetUp() override
   {
      board.revision(simboard::kPiZero2).camera(simboard::Camera::Csi).siblings();
      ASSERT_EQ(0, system("mkdir -p tmp config/models logs"));
      ASSERT_EQ(0, chmod("tmp", 01777));
   }
   void TearDown() override
   {
      board.stopSiblings();
      sem_unlink("ZARN_STARTED_SEMAPHORE");
   }
   simboard::RunResult start()
   {
      auto r = board.run({ZARN_START_PATH});
      EXPECT_EQ(0, r.status) << r.err;
      board.stopSiblings();
      return r;
   }
   // A root-only file that must come out of the start unchanged.
   static void secret(const std::string& path)
   {
      Board::write(path, "root only\n");
      ASSERT_EQ(0, chmod(path.c_str(), 0600));
   }
   static void expectUntouched(const std::string& path)
   {
      struct stat st;
      ASSERT_EQ(0, stat(path.c_str(), &st)) << path;
      EXPECT_EQ(0600u, st.st_mode & 07777) << path;
      EXPECT_EQ("root only\n", Board::read(path)) << path;
   }
   static struct stat lstatOf(const std::string& path)
   {
      struct stat st = {};
      EXPECT_EQ(0, lstat(path.c_str(), &st)) << path;
      return st;
   }
   Board board;
};

} // namespace

// Links planted as tmp/ttys.txt, as tmp/zarn itself and as the files in it, a foreign tmp/zarn and
// a foreign pipe: the start writes only files of its own and never through a link.
TEST_F(StartAttacks, PlantedLinksFoldersAndPipesAreNotUsed)
{
   struct Case
   {
      const char* name;
      std::function<int()> plant; // run as nobody
   } cases[] = {
      {"link as tmp/ttys.txt", [] { return symlink("/home/pi/zarn/private/secret.cfg", "tmp/ttys.txt"); }},
      {"link for the mode change of tmp/*", [] { return symlink("/home/pi/zarn/private/secret.cfg", "tmp/evil"); }},
      {"link as tmp/zarn", [] { return symlink("/home/pi/zarn/private", "tmp/zarn"); }},
      {"foreign tmp/zarn with a link as the role file and a foreign pipe",
       [] {
          return mkdir("tmp/zarn", 0777) || chmod("tmp/zarn", 0777) ||
                 symlink("/home/pi/zarn/private/secret.cfg", "tmp/zarn/config_systype.txt") ||
                 mkfifo("tmp/zarn/fifo", 0666);
       }},
   };
   for ( const Case& c : cases )
   {
      SCOPED_TRACE(c.name);
      ASSERT_EQ(0, system("rm -rf tmp/* private && mkdir -m 700 private"));
      ASSERT_EQ(0, chmod("tmp", 01777));
      secret("private/secret.cfg");
      ASSERT_EQ(0, other_user::run(c.plant));
      start();
      expectUntouched("private/secret.cfg");
      EXPECT_EQ(0700u, lstatOf("private").st_mode & 07777);

      struct stat st = lstatOf("tmp/ttys.txt");
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(0u, st.st_uid);
      EXPECT_NE(std::string::npos, Board::read("tmp/ttys.txt").find(": TTY name that runs the program: /dev/pts/0"));
      st = lstatOf("tmp");
      EXPECT_EQ(0755u, st.st_mode & 07777);
      st = lstatOf("tmp/zarn");
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(0u, st.st_uid);
      EXPECT_EQ(0755u, st.st_mode & 07777);
      st = lstatOf("tmp/zarn/config_systype.txt");
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ("VEHICLE", Board::read("tmp/zarn/config_systype.txt"));
      st = lstatOf("tmp/zarn/fifo");
      EXPECT_TRUE(S_ISFIFO(st.st_mode));
      EXPECT_EQ(0u, st.st_uid);
      EXPECT_EQ(0u, st.st_mode & 0022);
   }
}

// An earlier install left every settings file open to all (0777): after a boot no file under
// config/ can be written by other accounts, the pass phrase file is owner-only, and links there
// are not followed by the mode change.
TEST_F(StartAttacks, SettingsAreClosedToOtherAccountsAfterEveryBoot)
{
   secret("secret.cfg");
   ASSERT_EQ(0, mkdir("config/models/history-5", 0777));
   ASSERT_EQ(0, mkdir("config/models/history-5/old", 0777));
   for ( const char* f : {"config/current_pph.cfg", "config/ui_preferences.cfg", "config/current_vehicle.mdl",
                          "config/current_vehicle.bak", "config/models/ctrl-0.mdl", "config/models/history-5/h.mdl",
                          "config/models/history-5/old/h.mdl"} )
   {
      Board::write(f, "x\n");
      ASSERT_EQ(0, chmod(f, 0777));
   }
   ASSERT_EQ(0, chmod("config/models", 0777));
   ASSERT_EQ(0, chmod("config/models/history-5", 0777));
   ASSERT_EQ(0, chmod("config/models/history-5/old", 0777));
   ASSERT_EQ(0, symlink("/home/pi/zarn/secret.cfg", "config/models/link.mdl"));
   for ( int boot = 1; boot <= 2; boot++ )
   {
      SCOPED_TRACE(boot);
      start();
      EXPECT_EQ(0600u, lstatOf("config/current_pph.cfg").st_mode & 07777);
      for ( const char* f :
            {"config/ui_preferences.cfg", "config/current_vehicle.mdl", "config/current_vehicle.bak",
             "config/models/ctrl-0.mdl", "config/boot_count.cfg", "config/models", "config/models/history-5",
             "config/models/history-5/h.mdl", "config/models/history-5/old", "config/models/history-5/old/h.mdl"} )
         EXPECT_EQ(0u, lstatOf(f).st_mode & 0002) << f;
      expectUntouched("secret.cfg");
      // The pass phrase file keeps its content; other accounts can't read it.
      EXPECT_EQ(0, other_user::run([] { return access("config/current_pph.cfg", R_OK) == 0 ? 1 : 0; }));
      ASSERT_EQ(0, chmod("config/current_pph.cfg", 0666));
   }
}

// A full config/ on the first boot: the boot count keeps its old value (not an empty file) and the
// first-boot marker stays, since no model could be saved; the start still ends normally.
TEST_F(StartAttacks, FullConfigKeepsBootCountAndFirstBootMarker)
{
   ASSERT_EQ(0, mount("tmpfs", "config", "tmpfs", 0, "size=64k"));
   ASSERT_EQ(0, mkdir("config/models", 0755));
   Board::write("config/boot_count.cfg", "41\n");
   Board::write("config/firstboot.txt", "");
   ASSERT_EQ(0, system("dd if=/dev/zero of=config/filler bs=4k 2>/dev/null; true"));
   auto r = start();
   EXPECT_EQ("41\n", Board::read("config/boot_count.cfg"));
   EXPECT_TRUE(Board::exists("config/firstboot.txt"));
   std::string log = Board::read("logs/log_system.txt");
   EXPECT_NE(std::string::npos, log.find("First Boot: the default model was not saved; keeping config/firstboot.txt."));
   EXPECT_NE(std::string::npos, log.find("Zarn Start Finished."));
   EXPECT_EQ(0, umount("config"));
}
