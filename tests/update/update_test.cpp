// The controller update program run on the simulated board against USB stick folders holding
// update archives (made with a real zip), loose update files, both, or nothing.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "other_user.h"
#include "simboard.h"

using simboard::Board;

namespace {

const std::string kStick = "tmp/tmpFiles";

// Scratch space of this board (the build machine's /tmp is shared between parallel tests).
std::string scratch(const std::string& sub)
{
   return Board::runDir() + "/scratch/" + sub;
}

// A release tree: a marker (optional), a program, a resource, a plug-in and the release's own
// preparation program, which records its arguments.
void makeRelease(const std::string& dir, const std::string& tag, bool marker = true)
{
   ASSERT_EQ(0, system(("mkdir -p " + dir + "/res " + dir + "/plugins/osd").c_str()));
   if ( marker )
      Board::write(dir + "/zarn_update.log", "update " + tag + "\n");
   Board::write(dir + "/zarn_central", "central " + tag + "\n");
   Board::write(dir + "/res/icon.png", "icon " + tag + "\n");
   Board::write(dir + "/plugins/osd/zarn_osd_extra.so", "plugin " + tag + "\n");
   Board::write(dir + "/zarn_update", "#!/bin/sh\necho \"$@\" > update_pre_args.txt\n");
}

// Zips the content of a release tree into the stick folder.
void makeArchive(const std::string& srcDir, const std::string& name)
{
   std::string cmd = "cd " + srcDir + " && zip -qr /home/pi/zarn/" + kStick + "/" + name + " .";
   ASSERT_EQ(0, system(cmd.c_str()));
}

class Update : public ::testing::Test
{
protected:
   void SetUp() override
   {
      ASSERT_EQ(0, system(("mkdir -p config logs res " + kStick + " " + scratch("release")).c_str()));
      // The stick, as the system mounts it.
      ASSERT_EQ(0, mount("tmpfs", kStick.c_str(), "tmpfs", 0, "size=16m"));
   }
   simboard::RunResult runUpdate() { return b.run({ZARN_UPDATE_PATH}); }
   std::string log() { return Board::read("logs/log_system.txt"); }
   bool ranPre() { return Board::read("update_pre_args.txt") == "-pre\n"; }
   Board b;
};

TEST_F(Update, EmptyStickExitsWith255AndCopiesNothing)
{
   auto r = runUpdate();
   EXPECT_EQ(255, r.status);
   EXPECT_NE(std::string::npos, log().find("There are no update software files or update archive on the USB stick."));
   EXPECT_FALSE(Board::exists("zarn_central"));
   EXPECT_EQ(std::string::npos, log().find("Update controller finished."));
}

TEST_F(Update, LooseFilesAreCopiedInOrderAndPreparationRuns)
{
   makeRelease(kStick, "loose");
   auto r = runUpdate();
   EXPECT_EQ(0, r.status);
   EXPECT_EQ("central loose\n", Board::read("zarn_central"));
   EXPECT_EQ("icon loose\n", Board::read("res/icon.png"));
   EXPECT_EQ("plugin loose\n", Board::read("zarn_osd_extra.so"));
   EXPECT_TRUE(ranPre());

   // Commands go through the logged shell gateway, in their fixed order; the files are checked and
   // copied by the program itself.
   std::string l = log();
   const char* order[] = {
      "Executing command: find tmp/tmpFiles/zarn_update*.zip 2>/dev/null",
      "Copying update files from stick...",
      "Installed 6 update files.",
      "Executing command: chmod 755 zarn*",
      "Executing command: ./zarn_update -pre",
      "Update controller finished.",
   };
   size_t pos = 0;
   for ( const char* line : order )
   {
      size_t at = l.find(line, pos);
      ASSERT_NE(std::string::npos, at) << "missing or out of order: " << line << "\n" << l;
      pos = at;
   }
   // Programs are not writable by other accounts.
   struct stat st;
   ASSERT_EQ(0, stat("zarn_central", &st));
   EXPECT_EQ(0755u, st.st_mode & 07777);
   // No update archive: nothing is extracted.
   EXPECT_EQ(std::string::npos, l.find("unzip"));
}

TEST_F(Update, ArchiveWinsOverLooseFilesAndItsFolderIsRemoved)
{
   makeRelease(scratch("release"), "zip");
   makeArchive(scratch("release"), "zarn_update_10.zip");
   makeRelease(kStick, "loose");
   auto r = runUpdate();
   EXPECT_EQ(0, r.status);
   EXPECT_EQ("central zip\n", Board::read("zarn_central"));
   EXPECT_TRUE(ranPre());
   std::string l = log();
   EXPECT_NE(std::string::npos,
             l.find("Executing command: unzip tmp/tmpFiles/zarn_update_10.zip -d /home/pi/zarn/tmp/tmpUpdate"));
   EXPECT_NE(std::string::npos, l.find("Found update zip file: tmp/tmpFiles/zarn_update_10.zip"));
   EXPECT_NE(std::string::npos, l.find("Executing command: rm -rf /home/pi/zarn/tmp/tmpUpdate"));
   EXPECT_FALSE(Board::exists("tmp/tmpUpdate"));
}

TEST_F(Update, ArchiveWithoutMarkerIsIgnoredAndLooseFilesAreUsed)
{
   makeRelease(scratch("release"), "zip", false);
   makeArchive(scratch("release"), "zarn_update_nomarker.zip");
   makeRelease(kStick, "loose");
   auto r = runUpdate();
   EXPECT_EQ(0, r.status);
   EXPECT_NE(std::string::npos, log().find("Found zip archive with no update. Ignoring it."));
   EXPECT_EQ("central loose\n", Board::read("zarn_central"));
   // The extracted files stay where they are.
   EXPECT_TRUE(Board::exists("tmp/tmpUpdate/zarn_central"));
}

// An earlier archive without marker left its extraction folder behind; a later valid archive of
// the same file names must still install its own files, not the stale ones (unzip would keep the
// old files, or wait for an answer, when asked to replace them).
TEST_F(Update, LeftoverExtractionFolderDoesNotMaskTheNewArchive)
{
   makeRelease("tmp/tmpUpdate", "stale", false);
   makeRelease(scratch("release"), "new");
   makeArchive(scratch("release"), "zarn_update_new.zip");
   auto r = runUpdate();
   EXPECT_EQ(0, r.status);
   EXPECT_FALSE(r.timedOut);
   EXPECT_EQ("central new\n", Board::read("zarn_central"));
   EXPECT_EQ("icon new\n", Board::read("res/icon.png"));
   EXPECT_FALSE(Board::exists("tmp/tmpUpdate"));
}

TEST_F(Update, OnlyTheFirstArchiveFoundIsUsed)
{
   makeRelease(scratch("release"), "first");
   makeArchive(scratch("release"), "zarn_update_a.zip");
   ASSERT_EQ(0, system(("rm -rf " + scratch("release")).c_str()));
   makeRelease(scratch("release"), "second");
   makeArchive(scratch("release"), "zarn_update_b.zip");
   EXPECT_EQ(0, runUpdate().status);
   EXPECT_EQ("central first\n", Board::read("zarn_central"));
   EXPECT_EQ(std::string::npos, log().find("zarn_update_b.zip -d"));
}

TEST_F(Update, BootConfigurationIsWrittenOnlyWhenTheUpdateCarriesIt)
{
   struct Case
   {
      bool withConfig;
   };
   for ( Case c : {Case{true}, Case{false}} )
   {
      SCOPED_TRACE(c.withConfig ? "with zarn_config.txt" : "without zarn_config.txt");
      ASSERT_EQ(0, system("rm -rf /boot/config.txt zarn_config.txt tmp/tmpFiles/* logs/log_system.txt"));
      b.clearCalls();
      makeRelease(kStick, "cfg");
      if ( c.withConfig )
         Board::write(kStick + "/zarn_config.txt", "gpu_mem=128\n");
      EXPECT_EQ(0, runUpdate().status);
      bool remounted = false;
      for ( const auto& call : b.calls("mount") )
         remounted |= (call == "mount -o remount,rw /boot");
      EXPECT_EQ(c.withConfig, remounted);
      EXPECT_EQ(c.withConfig, Board::exists("/boot/config.txt"));
      if ( c.withConfig )
      {
         EXPECT_EQ("gpu_mem=128\n", Board::read("/boot/config.txt"));
      }
   }
}

TEST_F(Update, LeftoversOfAnEarlierUpdateDoNotActAgain)
{
   // An earlier update left its boot configuration and preparation program in the install dir.
   Board::write("zarn_config.txt", "old boot configuration\n");
   Board::write("zarn_update", "#!/bin/sh\necho \"$@\" > update_pre_args.txt\n");
   ASSERT_EQ(0, system("chmod 755 zarn_update"));
   makeRelease(kStick, "plain");
   ASSERT_EQ(0, system("rm tmp/tmpFiles/zarn_update"));
   b.clearCalls();
   EXPECT_EQ(0, runUpdate().status);
   EXPECT_EQ("central plain\n", Board::read("zarn_central"));
   EXPECT_FALSE(Board::exists("/boot/config.txt"));
   for ( const auto& call : b.calls("sudo") )
      EXPECT_NE("sudo mount -o remount,rw /boot", call);
   EXPECT_FALSE(Board::exists("update_pre_args.txt"));
   EXPECT_EQ(std::string::npos, log().find("./zarn_update -pre"));
}

TEST_F(Update, NewCameraToolIsMovedToTheFirmwareFolder)
{
   // /opt is the build machine's: give the board a private one.
   ASSERT_EQ(0, system("mkdir -p /opt"));
   ASSERT_EQ(0, mount("tmpfs", "/opt", "tmpfs", 0, "size=1m"));
   ASSERT_EQ(0, system("mkdir -p /opt/vc/bin"));
   makeRelease(kStick, "cam");
   Board::write(kStick + "/raspivid", "camera tool\n");
   EXPECT_EQ(0, runUpdate().status);
   EXPECT_EQ("camera tool\n", Board::read("/opt/vc/bin/raspivid"));
   EXPECT_FALSE(Board::exists("raspivid"));
   umount("/opt");
}

TEST_F(Update, HostileArchiveNameNeverReachesTheShell)
{
   makeRelease(scratch("release"), "hostile");
   makeArchive(scratch("release"), "x.zip");
   ASSERT_EQ(0, rename("tmp/tmpFiles/x.zip", "tmp/tmpFiles/zarn_update;touch${IFS}hacked;.zip"));
   auto r = runUpdate();
   EXPECT_FALSE(Board::exists("hacked"));
   EXPECT_FALSE(Board::exists("zarn_central"));
   EXPECT_NE(std::string::npos, log().find("Update archive name has characters that are not allowed. Ignoring it."));
   EXPECT_EQ(255, r.status);
}

TEST_F(Update, ArchiveWritingOutsideItsFolderIsRefused)
{
   // One archive climbs out of tmp/tmpUpdate with "../../evil.txt", the other carries a symbolic
   // link through which later entries could be written anywhere.
   std::string dots = scratch("dots"), link = scratch("link");
   makeRelease(dots + "/a/b", "escape");
   Board::write(dots + "/evil.txt", "evil\n");
   ASSERT_EQ(0, system(("cd " + dots + "/a/b && zip -qr " + dots + "/zarn_update_dots.zip . ../../evil.txt").c_str()));
   makeRelease(link + "/tree", "link");
   ASSERT_EQ(
      0,
      system(
         ("cd " + link + "/tree && ln -s /home/pi/zarn lnk && zip -qry " + link + "/zarn_update_link.zip .").c_str()));
   for ( const std::string& archive : {dots + "/zarn_update_dots.zip", link + "/zarn_update_link.zip"} )
   {
      SCOPED_TRACE(archive);
      ASSERT_EQ(0, system(("rm -rf tmp/tmpFiles/* tmp/tmpUpdate && cp " + archive + " tmp/tmpFiles/").c_str()));
      auto r = runUpdate();
      EXPECT_EQ(255, r.status);
      EXPECT_FALSE(Board::exists("/home/pi/zarn/evil.txt"));
      EXPECT_FALSE(Board::exists("/home/pi/zarn/tmp/evil.txt"));
      EXPECT_FALSE(Board::exists("zarn_central"));
      EXPECT_FALSE(Board::exists("tmp/tmpUpdate"));
      EXPECT_NE(std::string::npos, log().find("would write outside the update folder. Ignoring it."));
   }
}

// Marks every entry of a zip archive as made on VMS ("version made by" host 2), as a hostile
// archive may do to hide its links from a listing of Unix modes; unzip still makes the links.
void markMadeOnVms(const std::string& zip)
{
   std::ifstream in(zip, std::ios::binary);
   std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
   in.close();
   for ( size_t at = data.find("PK\x01\x02"); at != std::string::npos; at = data.find("PK\x01\x02", at + 4) )
      data[at + 5] = 2;
   std::ofstream(zip, std::ios::binary) << data;
}

// A root-only file, a foreign program and links to them: each would be followed by the install
// steps (chmod of zarn*, the boot configuration copy, the preparation step) if it got installed.
void plantLinks(const std::string& dir)
{
   Board::write("config/secret.cfg", "root only\n");
   ASSERT_EQ(0, chmod("config/secret.cfg", 0600));
   Board::write(scratch("foreign.sh"), "#!/bin/sh\ntouch /home/pi/zarn/hacked\n");
   ASSERT_EQ(0, chmod(scratch("foreign.sh").c_str(), 0755));
   ASSERT_EQ(0, symlink("/home/pi/zarn/config/secret.cfg", (dir + "/zarn_secret").c_str()));
   ASSERT_EQ(0, symlink("/home/pi/zarn/config/secret.cfg", (dir + "/zarn_config.txt").c_str()));
   ASSERT_EQ(0, unlink((dir + "/zarn_update").c_str()));
   ASSERT_EQ(0, symlink(scratch("foreign.sh").c_str(), (dir + "/zarn_update").c_str()));
}

void expectNothingInstalled(const simboard::RunResult& r, const std::string& log)
{
   EXPECT_EQ(255, r.status);
   EXPECT_FALSE(r.timedOut);
   EXPECT_EQ("central old\n", Board::read("zarn_central"));
   EXPECT_FALSE(Board::exists("res/icon.png"));
   EXPECT_FALSE(Board::exists("hacked"));
   EXPECT_FALSE(Board::exists("/boot/config.txt"));
   EXPECT_FALSE(Board::exists("update_pre_args.txt"));
   EXPECT_FALSE(Board::exists(".zarn_update_stage"));
   EXPECT_FALSE(Board::exists("tmp/tmpUpdate"));
   EXPECT_NE(std::string::npos, log.find("Update failed. Nothing was installed.")) << log;
   EXPECT_EQ(std::string::npos, log.find("Update controller finished."));
}

// Links (also those an archive hides behind a VMS host), pipes and devices in an update never get
// installed or followed: the whole update is refused, whatever the listing says.
TEST_F(Update, TreeWithAnythingButPlainFilesAndFoldersInstallsNothing)
{
   struct Case
   {
      const char* name;
      bool archive;
      bool vms;
      bool fifo;
   } cases[] = {
      {"archive with links, made on VMS", true, true, false},
      {"loose files with links", false, false, false},
      {"loose files with a pipe", false, false, true},
   };
   for ( const Case& c : cases )
   {
      SCOPED_TRACE(c.name);
      ASSERT_EQ(0, system(("rm -rf tmp/tmpFiles/* tmp/tmpUpdate logs/log_system.txt hacked " + scratch("*")).c_str()));
      Board::write("zarn_central", "central old\n");
      std::string dir = c.archive ? scratch("release") : kStick;
      makeRelease(dir, "hostile");
      if ( c.fifo )
         ASSERT_EQ(0, mkfifo((dir + "/zarn_pipe").c_str(), 0644));
      else
         plantLinks(dir);
      if ( c.archive )
      {
         ASSERT_EQ(0, system(("cd " + dir + " && zip -qry /home/pi/zarn/tmp/tmpFiles/zarn_update_vms.zip .").c_str()));
         markMadeOnVms("tmp/tmpFiles/zarn_update_vms.zip");
      }
      auto r = runUpdate();
      expectNothingInstalled(r, log());
      EXPECT_NE(std::string::npos, log().find("is not a plain file or folder."));
      struct stat st;
      ASSERT_EQ(0, stat("config/secret.cfg", &st));
      EXPECT_EQ(0600u, st.st_mode & 07777);
   }
}

// A full storage while extracting or copying, or a damaged archive: nothing of the new release is
// installed (no mix of new, old and cut programs) and the program reports failure.
TEST_F(Update, FullStorageOrDamagedArchiveInstallsNothing)
{
   struct Case
   {
      const char* name;
      bool archive;
      bool damaged;
   } cases[] = {
      {"loose files, storage full while copying", false, false},
      {"archive, storage full while extracting", true, false},
      {"damaged archive", true, true},
   };
   for ( const Case& c : cases )
   {
      SCOPED_TRACE(c.name);
      // The install dir on a small storage of its own; the stick is another one, as a real stick.
      ASSERT_EQ(0, mount("tmpfs", "/home/pi/zarn", "tmpfs", 0, "size=1m"));
      ASSERT_EQ(0, chdir("/home/pi/zarn"));
      ASSERT_EQ(0, system("mkdir -p config logs res tmp/tmpFiles"));
      ASSERT_EQ(0, mount("tmpfs", "/home/pi/zarn/tmp/tmpFiles", "tmpfs", 0, "size=8m"));
      Board::write("zarn_central", "central old\n");
      std::string dir = c.archive ? "tmp/tmpFiles/release" : kStick;
      makeRelease(dir, "new");
      // A program larger than the free space (random bytes: the archive can't shrink it), unless
      // the archive is damaged instead.
      std::string size = c.damaged ? "20000" : "1500000";
      ASSERT_EQ(0, system(("head -c " + size + " /dev/urandom > " + dir + "/zarn_big").c_str()));
      if ( c.archive )
      {
         ASSERT_EQ(0,
                   system(("cd " + dir + " && zip -qr ../zarn_update_new.zip . && cd .. && rm -rf release").c_str()));
         if ( c.damaged )
         {
            // One byte of the compressed program changed: its CRC check fails.
            std::fstream f("tmp/tmpFiles/zarn_update_new.zip", std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(10000);
            f.put('\x5a');
         }
      }
      auto r = runUpdate();
      expectNothingInstalled(r, log());
      EXPECT_FALSE(Board::exists("zarn_big"));
      EXPECT_EQ(0, chdir("/"));
      EXPECT_EQ(0, umount("/home/pi/zarn/tmp/tmpFiles"));
      EXPECT_EQ(0, umount("/home/pi/zarn"));
      ASSERT_EQ(0, chdir("/home/pi/zarn"));
   }
}

// A pipe named like an update archive would hang the listing for ever; a link may point anywhere.
TEST_F(Update, ArchiveThatIsNoRegularFileIsIgnored)
{
   makeRelease(scratch("release"), "zip");
   makeArchive(scratch("release"), "zarn_update_real.zip");
   ASSERT_EQ(0, system(("mv tmp/tmpFiles/zarn_update_real.zip " + scratch("")).c_str()));
   struct Case
   {
      const char* name;
      int (*make)(const char* path);
   } cases[] = {
      {"pipe", [](const char* path) { return mkfifo(path, 0644); }},
      {"link", [](const char* path) { return symlink(scratch("zarn_update_real.zip").c_str(), path); }},
   };
   for ( const Case& c : cases )
   {
      SCOPED_TRACE(c.name);
      ASSERT_EQ(0, system("rm -rf tmp/tmpFiles/* logs/log_system.txt"));
      ASSERT_EQ(0, c.make("tmp/tmpFiles/zarn_update_x.zip"));
      auto r = runUpdate();
      EXPECT_FALSE(r.timedOut);
      EXPECT_EQ(255, r.status);
      EXPECT_NE(std::string::npos,
                log().find("Update archive tmp/tmpFiles/zarn_update_x.zip is not a regular file. Ignoring it."));
      EXPECT_FALSE(Board::exists("zarn_central"));
   }
}

// Another account keeps dropping its own zarn_update into the extraction folder while the update
// runs (and prepared one there before, while tmp/ was open to all): the folder is made new and
// owner-only, so root never runs the foreign program.
TEST_F(Update, AnotherAccountCannotSlipAProgramIntoTheExtraction)
{
   ASSERT_EQ(0, chmod("tmp", 01777));
   makeRelease(scratch("release"), "zip");
   ASSERT_EQ(0, unlink(scratch("release/zarn_update").c_str()));
   makeArchive(scratch("release"), "zarn_update_10.zip");
   const std::string drop = "#!/bin/sh\ntouch /home/pi/zarn/hacked\n";
   ASSERT_EQ(0, other_user::run([&] {
                mkdir("tmp/tmpUpdate", 0777);
                chmod("tmp/tmpUpdate", 0777);
                Board::write("tmp/tmpUpdate/zarn_update", drop);
                return chmod("tmp/tmpUpdate/zarn_update", 0755);
             }));
   // As the start-up program leaves it at boot.
   ASSERT_EQ(0, chmod("tmp", 0755));
   pid_t racer = other_user::start([&] {
      mkdir("tmp/tmpUpdate", 0777);
      FILE* f = fopen("tmp/tmpUpdate/zarn_update", "w");
      if ( nullptr != f )
      {
         fputs(drop.c_str(), f);
         fclose(f);
         chmod("tmp/tmpUpdate/zarn_update", 0755);
      }
   });
   auto r = runUpdate();
   other_user::stop(racer);
   EXPECT_EQ(0, r.status);
   EXPECT_EQ("central zip\n", Board::read("zarn_central"));
   EXPECT_FALSE(Board::exists("hacked"));
   EXPECT_FALSE(Board::exists("zarn_update"));
   EXPECT_EQ(std::string::npos, log().find("./zarn_update -pre"));
}

} // namespace

namespace {

// The stick folder is only taken when the system mounted a file system there: an ordinary folder
// (as a release that ran "chmod 777 tmp/*" left it, filled by another account) or a link to a
// mounted folder elsewhere is refused, with exit 255, and nothing in it is installed or run.
TEST_F(Update, StickFolderThatIsNoMountIsRefused)
{
   struct Case
   {
      const char* name;
      bool link;
   } cases[] = {{"ordinary folder, open to all and filled by another account", false},
                {"link to a mounted folder", true}};
   ASSERT_EQ(0, umount(kStick.c_str()));
   for ( const Case& c : cases )
   {
      SCOPED_TRACE(c.name);
      ASSERT_EQ(0, system("rm -rf logs/log_system.txt tmp/tmpFiles other_stick"));
      std::string dir = kStick;
      if ( c.link )
      {
         dir = Board::home() + "/other_stick";
         ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
         ASSERT_EQ(0, mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=1m"));
         ASSERT_EQ(0, symlink(dir.c_str(), kStick.c_str()));
      }
      else
      {
         ASSERT_EQ(0, mkdir(kStick.c_str(), 0777));
         ASSERT_EQ(0, chmod(kStick.c_str(), 0777));
      }
      ASSERT_EQ(0, other_user::run([&] {
                   Board::write(dir + "/zarn_update.log", "update\n");
                   Board::write(dir + "/zarn_central", "central foreign\n");
                   Board::write(dir + "/zarn_update", "#!/bin/sh\ntouch /home/pi/zarn/hacked\n");
                   return chmod((dir + "/zarn_update").c_str(), 0755);
                }));
      auto r = runUpdate();
      EXPECT_EQ(255, r.status);
      EXPECT_FALSE(Board::exists("zarn_central"));
      EXPECT_FALSE(Board::exists("zarn_update"));
      EXPECT_FALSE(Board::exists("hacked"));
      EXPECT_NE(std::string::npos, log().find("No USB storage is mounted on tmp/tmpFiles (an ordinary folder or a "
                                              "link there is not taken). No update."))
         << log();
      if ( c.link )
      {
         EXPECT_EQ(0, umount(dir.c_str()));
         EXPECT_EQ(0, unlink(kStick.c_str()));
      }
   }
}

// Every move is a rename: when a folder the update installs into is another storage (res/ mounted
// on its own), a move would fail half-way, so nothing is installed (archive and loose files).
TEST_F(Update, FolderOnAnotherStorageInstallsNothing)
{
   ASSERT_EQ(0, mount("tmpfs", "res", "tmpfs", 0, "size=1m"));
   for ( bool archive : {true, false} )
   {
      SCOPED_TRACE(archive ? "archive" : "loose files");
      ASSERT_EQ(0, system(("rm -rf tmp/tmpFiles/* logs/log_system.txt " + scratch("release")).c_str()));
      Board::write("zarn_central", "central old\n");
      makeRelease(archive ? scratch("release") : kStick, "new");
      if ( archive )
         makeArchive(scratch("release"), "zarn_update_res.zip");
      auto r = runUpdate();
      expectNothingInstalled(r, log());
      EXPECT_NE(std::string::npos, log().find("res is not on the storage of the install directory. Nothing installed."))
         << log();
      EXPECT_FALSE(Board::exists("tmp/tmpUpdateCopy"));
   }
   EXPECT_EQ(0, umount("res"));
}

// The archive's files are moved from the extraction folder, not copied once more: an update fits
// on a card with room for one more copy of it. Files of the archive that no step installs (a
// config/ folder, a file beside the programs that no pattern takes, a plug-in of plugins/ that
// plugins/osd/ replaces) are named in the log.
TEST_F(Update, ArchiveFilesMoveIntoPlaceAndThoseLeftOutAreNamed)
{
   // The install dir on a card of 3 MB holding a 1.2 MB program; the update brings a new one.
   ASSERT_EQ(0, mount("tmpfs", "/home/pi/zarn", "tmpfs", 0, "size=3m"));
   ASSERT_EQ(0, chdir("/home/pi/zarn"));
   ASSERT_EQ(0, system("mkdir -p config logs res tmp/tmpFiles && head -c 1200000 /dev/urandom > zarn_big"));
   ASSERT_EQ(0, mount("tmpfs", "/home/pi/zarn/tmp/tmpFiles", "tmpfs", 0, "size=8m"));
   std::string rel = "tmp/tmpFiles/release";
   makeRelease(rel, "new");
   ASSERT_EQ(0, system(("head -c 1200000 /dev/urandom > " + rel + "/zarn_big && cp " + rel + "/zarn_big " +
                        scratch("zarn_big.new"))
                          .c_str()));
   ASSERT_EQ(0, system(("mkdir -p " + rel + "/config && echo x > " + rel + "/config/extra.cfg && echo d > " + rel +
                        "/notes.txt && echo p > " + rel + "/plugins/zarn_osd_extra.so")
                          .c_str()));
   ASSERT_EQ(0, system(("cd " + rel + " && zip -qr ../zarn_update_big.zip . && cd .. && rm -rf release").c_str()));

   auto r = runUpdate();
   EXPECT_EQ(0, r.status);
   EXPECT_EQ(0, system(("cmp -s zarn_big " + scratch("zarn_big.new")).c_str())) << log();
   EXPECT_EQ("plugin new\n", Board::read("zarn_osd_extra.so"));
   EXPECT_FALSE(Board::exists("config/extra.cfg"));
   EXPECT_FALSE(Board::exists("notes.txt"));
   for ( const char* file : {"config/extra.cfg", "notes.txt", "plugins/zarn_osd_extra.so"} )
      EXPECT_NE(std::string::npos,
                log().find(std::string("Update file ") + file + " is not installed: no step of the update takes it."))
         << file << "\n"
         << log();
   for ( const char* file : {"zarn_central", "res/icon.png", "plugins/osd/zarn_osd_extra.so"} )
      EXPECT_EQ(std::string::npos, log().find(std::string("Update file ") + file + " is not installed")) << file;
   EXPECT_FALSE(Board::exists("tmp/tmpUpdate"));
   EXPECT_FALSE(Board::exists("tmp/update_moves.journal"));
   EXPECT_EQ(0, chdir("/"));
   EXPECT_EQ(0, umount("/home/pi/zarn/tmp/tmpFiles"));
   EXPECT_EQ(0, umount("/home/pi/zarn"));
   ASSERT_EQ(0, chdir("/home/pi/zarn"));
}

} // namespace
