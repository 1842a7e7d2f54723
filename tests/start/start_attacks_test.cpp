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

#include <dirent.h>

#include <string>
#include <vector>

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

namespace {

// Every entry of a folder, all the way down, without following links ("" names the folder itself).
std::vector<std::string> entries(const std::string& folder, const std::string& rel = "")
{
   std::vector<std::string> all{rel};
   struct stat st;
   std::string path = rel.empty() ? folder : folder + "/" + rel;
   if ( 0 != lstat(path.c_str(), &st) || !S_ISDIR(st.st_mode) )
      return all;
   DIR* d = opendir(path.c_str());
   for ( struct dirent* e; nullptr != d && nullptr != (e = readdir(d)); )
      if ( std::string(".") != e->d_name && std::string("..") != e->d_name )
         for ( const auto& sub : entries(folder, rel.empty() ? e->d_name : rel + "/" + e->d_name) )
            all.push_back(sub);
   if ( nullptr != d )
      closedir(d);
   return all;
}

} // namespace

// A board upgraded from a release that ran "chmod 777 tmp/*": another account filled tmp/ and the
// open stick folder tmp/tmpFiles with an update of its own (and links, pipes, deep folders). The
// boot removes every entry of another account and closes ours, never through a link and never
// into a mounted file system; nothing of the planted update survives for the updater to take.
TEST_F(StartAttacks, TmpHoldsOnlyEntriesOfOursThatNoOtherAccountCanWrite)
{
   ASSERT_EQ(0,
             system("mkdir -p private tmp/tmpFiles tmp/ours tmp/mnt && chmod 700 private && chmod 777 tmp/tmpFiles"));
   secret("private/secret.cfg");
   Board::write("tmp/ours/state.txt", "ours\n");
   Board::write("tmp/open.txt", "open\n");
   ASSERT_EQ(0, chmod("tmp/open.txt", 0666));
   ASSERT_EQ(0, chmod("tmp/ours", 0777));
   ASSERT_EQ(0, mount("tmpfs", "tmp/mnt", "tmpfs", 0, "size=64k"));
   ASSERT_EQ(0, chmod("tmp/mnt", 0777));
   ASSERT_EQ(0, other_user::run([] {
                Board::write("tmp/tmpFiles/zarn_update.log", "update\n");
                Board::write("tmp/tmpFiles/zarn_update", "#!/bin/sh\ntouch /home/pi/zarn/hacked\n");
                Board::write("tmp/ours/planted.txt", "planted\n");
                Board::write("tmp/mnt/on_the_mount.txt", "stays\n");
                return mkdir("tmp/deep", 0777) || mkdir("tmp/deep/er", 0777) ||
                       symlink("/home/pi/zarn/private/secret.cfg", "tmp/deep/er/link") ||
                       symlink("/home/pi/zarn/private", "tmp/link") || mkfifo("tmp/fifo", 0666) ||
                       chmod("tmp/tmpFiles/zarn_update", 0755);
             }));
   start();
   expectUntouched("private/secret.cfg");
   EXPECT_EQ(0700u, lstatOf("private").st_mode & 07777);
   for ( const char* gone : {"tmp/deep", "tmp/link", "tmp/fifo", "tmp/ours/planted.txt", "tmp/tmpFiles/zarn_update",
                             "tmp/tmpFiles/zarn_update.log"} )
   {
      struct stat st;
      EXPECT_NE(0, lstat(gone, &st)) << gone;
   }
   EXPECT_EQ("ours\n", Board::read("tmp/ours/state.txt"));
   EXPECT_EQ("open\n", Board::read("tmp/open.txt"));
   EXPECT_EQ("stays\n", Board::read("tmp/mnt/on_the_mount.txt"));
   for ( const auto& rel : entries("tmp") )
   {
      if ( 0 == rel.compare(0, 3, "mnt") )
         continue;
      struct stat st = lstatOf("tmp/" + rel);
      EXPECT_EQ(0u, st.st_uid) << rel;
      EXPECT_EQ(0u, st.st_mode & 022) << rel;
   }
   EXPECT_EQ(0, umount("tmp/mnt"));
}

// logs/ and media/ of a release that ran "chmod 777 logs/*" and "media/*" as pi: earlier boots'
// logs open to all, another account's files, links and a folder in media/ (and a model and a link
// in config/models/). After the boot every
// folder there is root's 0755 and every file root's 0644 (readable by all), the links of the other
// account are gone (none was followed), and the folders the boot makes or fixes in the install
// directory are root's and writable by no other account, as is every file it writes.
TEST_F(StartAttacks, LogsMediaAndTheBootsFoldersAreRootsAndReadableByAll)
{
   ASSERT_EQ(0, system("mkdir -p private media/trip && chmod 700 private"));
   secret("private/secret.cfg");
   Board::write("logs/log_system_3.txt", "earlier boot\n");
   Board::write("media/video_1.h264", "root's video\n");
   Board::write("media/trip/video_2.h264", "root's second video\n");
   ASSERT_EQ(0, system("chmod 777 logs logs/* media media/* media/trip/* config config/models"));
   ASSERT_EQ(0, system("chown 65534:65534 config/models media/trip"));
   ASSERT_EQ(0, other_user::run([] {
                Board::write("logs/log_errors_2.txt", "rewritten by another account\n");
                Board::write("media/clip.h264", "another account's clip\n");
                Board::write("config/models/ctrl-9.mdl", "another account's model\n");
                return symlink("/home/pi/zarn/private/secret.cfg", "config/models/ctrl-8.mdl") ||
                       symlink("/home/pi/zarn/private/secret.cfg", "logs/log_errors.txt") ||
                       symlink("/home/pi/zarn/private/secret.cfg", "media/video_3.h264") ||
                       symlink("/home/pi/zarn/private", "media/trip/old");
             }));
   start();
   expectUntouched("private/secret.cfg");
   EXPECT_EQ(0700u, lstatOf("private").st_mode & 07777);
   EXPECT_EQ("earlier boot\n", Board::read("logs/log_system_3.txt"));
   EXPECT_EQ("root's video\n", Board::read("media/video_1.h264"));
   EXPECT_EQ("another account's clip\n", Board::read("media/clip.h264"));
   // Under config/ too: another account's file is root's now, its link is gone.
   EXPECT_EQ(0u, lstatOf("config/models/ctrl-9.mdl").st_uid);
   EXPECT_EQ(0u, lstatOf("config/models/ctrl-9.mdl").st_mode & 022);
   struct stat link;
   EXPECT_NE(0, lstat("config/models/ctrl-8.mdl", &link));
   for ( const char* folder : {"logs", "media"} )
      for ( const auto& rel : entries(folder) )
      {
         std::string path = std::string(folder) + (rel.empty() ? "" : "/" + rel);
         struct stat st = lstatOf(path);
         EXPECT_TRUE(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) << path;
         EXPECT_EQ(0u, st.st_uid) << path;
         EXPECT_EQ(S_ISDIR(st.st_mode) ? 0755u : 0644u, st.st_mode & 07777) << path;
      }
   for ( const char* path :
         {"tmp", "tmp/zarn", "logs", "config", "config/models", "media", "tmp/ttys.txt", "config/boot_count.cfg",
          "tmp/zarn/config_systype.txt", "config/current_vehicle.mdl", "tmp/zarn/fifo"} )
   {
      struct stat st = lstatOf(path);
      EXPECT_EQ(0u, st.st_uid) << path;
      EXPECT_EQ(0u, st.st_mode & 022) << path;
      mode_t readable = S_ISDIR(st.st_mode) ? 0555 : 0444;
      EXPECT_EQ(readable, st.st_mode & readable) << path;
   }
   EXPECT_NE(0, other_user::run([] {
                FILE* f = fopen("media/new.h264", "w");
                return nullptr == f ? 1 : 0;
             }));
}
