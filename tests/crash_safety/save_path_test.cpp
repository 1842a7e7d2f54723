// What a saved path is stays what it was: a link of ours keeps pointing at the saved file (saved in
// the target's own folder), another account's link is replaced; the owner, group and mode of the
// old file stay; a file with several names, or in a folder the saver may not write to, is written
// in place (logged once per file) instead of being split off or refused.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/file_save.h"
#include "other_user.h"
#include "simboard.h"
#include "test_helpers.h"

using simboard::Board;
using testhelp::count;
using testhelp::readFile;

namespace {

struct stat lstatOf(const std::string& path)
{
   struct stat st = {};
   EXPECT_EQ(0, lstat(path.c_str(), &st)) << path;
   return st;
}

int save(const std::string& path, const std::string& text, int mode = 0644)
{
   return file_save_buffer(path.c_str(), text.data(), (int)text.size(), mode);
}

class SavePath : public ::testing::Test
{
protected:
   void SetUp() override { ASSERT_EQ(0, system("mkdir -p config shared logs")); }
   static std::string inPlaceLines() { return readFile("logs/log_system.txt"); }
   Board b;
};

// A link (also a chain of two, relative and absolute) made by root or by the saver itself: the
// target gets the new content through a temporary file in its own folder; the links stay.
// Another account's link is replaced by the file and its target is left alone.
TEST_F(SavePath, LinksOfOursAreFollowedAndOthersReplaced)
{
   struct Case
   {
      const char* name;
      const char* link;   // what config/ui.cfg points to
      const char* second; // a second link in the chain (shared/second -> ui.cfg), or nullptr
      bool foreign;       // the link belongs to another account
   } cases[] = {
      {"relative link of root", "../shared/ui.cfg", nullptr, false},
      {"absolute link of root", "/home/pi/zarn/shared/ui.cfg", nullptr, false},
      {"chain of two links", "../shared/second", "ui.cfg", false},
      {"link of another account", "../shared/ui.cfg", nullptr, true},
   };
   for ( const Case& c : cases )
   {
      SCOPED_TRACE(c.name);
      ASSERT_EQ(0, system("rm -rf config/* shared/*"));
      Board::write("shared/ui.cfg", "old\n");
      ASSERT_EQ(0, symlink(c.link, "config/ui.cfg"));
      if ( nullptr != c.second )
      {
         ASSERT_EQ(0, symlink(c.second, "shared/second"));
      }
      if ( c.foreign )
      {
         ASSERT_EQ(0, lchown("config/ui.cfg", other_user::kUid, other_user::kGid));
      }
      ASSERT_EQ(1, save("config/ui.cfg", "new\n"));
      EXPECT_EQ("new\n", readFile("config/ui.cfg"));
      EXPECT_EQ(c.foreign ? "old\n" : "new\n", readFile("shared/ui.cfg"));
      EXPECT_EQ(!c.foreign, S_ISLNK(lstatOf("config/ui.cfg").st_mode));
      EXPECT_TRUE(S_ISREG(lstatOf("shared/ui.cfg").st_mode));
      EXPECT_NE(0, access("config/ui.cfg.tmp", F_OK));
      EXPECT_NE(0, access("shared/ui.cfg.tmp", F_OK));
   }
}

// The old file's owner, group and mode stay; a file saved as a secret (0600) never keeps read
// rights of group and others; a new file gets the mode asked for, whatever the umask.
TEST_F(SavePath, OwnerGroupAndModeOfTheOldFileStay)
{
   struct Case
   {
      const char* name;
      bool exists;
      uid_t uid;
      mode_t oldMode;
      int askedMode;
      mode_t expectedMode;
   } cases[] = {
      {"another account's file, 0640", true, other_user::kUid, 0640, 0644, 0640},
      {"root's file, 0664", true, 0, 0664, 0644, 0664},
      {"a secret that was left readable", true, other_user::kUid, 0644, 0600, 0600},
      {"a new file", false, 0, 0, 0640, 0640},
   };
   mode_t umaskBefore = umask(0077);
   for ( const Case& c : cases )
   {
      SCOPED_TRACE(c.name);
      unlink("config/value.cfg");
      if ( c.exists )
      {
         Board::write("config/value.cfg", "old\n");
         ASSERT_EQ(0, chown("config/value.cfg", c.uid, c.uid ? other_user::kGid : 0));
         ASSERT_EQ(0, chmod("config/value.cfg", c.oldMode));
      }
      ASSERT_EQ(1, save("config/value.cfg", "new\n", c.askedMode));
      struct stat st = lstatOf("config/value.cfg");
      EXPECT_EQ("new\n", readFile("config/value.cfg"));
      EXPECT_EQ(c.uid, st.st_uid);
      EXPECT_EQ(c.uid ? other_user::kGid : 0u, st.st_gid);
      EXPECT_EQ(c.expectedMode, st.st_mode & 07777);
   }
   umask(umaskBefore);
}

// Where a rename can't be used, the file is written in place: a file with a second name keeps
// both names on the new content, and a file of the saver in a folder it may not write to is
// saved at all. Each is logged once, however often the file is saved.
TEST_F(SavePath, SeveralNamesOrAFolderWeCannotWriteSaveInPlaceLoggedOnce)
{
   Board::write("config/linked.cfg", "old\n");
   ASSERT_EQ(0, link("config/linked.cfg", "shared/other_name.cfg"));
   ino_t inode = lstatOf("config/linked.cfg").st_ino;
   for ( const char* text : {"new\n", "newer, and longer than before\n", "x\n"} )
   {
      ASSERT_EQ(1, save("config/linked.cfg", text));
      EXPECT_EQ(text, readFile("shared/other_name.cfg"));
      EXPECT_EQ(inode, lstatOf("config/linked.cfg").st_ino);
      EXPECT_EQ(2u, lstatOf("config/linked.cfg").st_nlink);
   }
   EXPECT_EQ(1, count(inPlaceLines(), "Saving config/linked.cfg in place, as the file has several names"))
      << inPlaceLines();

   // config/ is root's 0755; the file is nobody's, and nobody saves it (its log lines need a log
   // it can write to).
   Board::write("config/own.cfg", "old\n");
   ASSERT_EQ(0, chown("config/own.cfg", other_user::kUid, other_user::kGid));
   ASSERT_EQ(0, chmod("logs", 0777));
   Board::write("logs/log_system.txt", "");
   ASSERT_EQ(0, chmod("logs/log_system.txt", 0666));
   EXPECT_EQ(0, other_user::run([] {
                for ( const char* text : {"by nobody\n", "by nobody again\n"} )
                   if ( 1 != save("config/own.cfg", text) )
                      return 1;
                return 0;
             }));
   EXPECT_EQ("by nobody again\n", readFile("config/own.cfg"));
   EXPECT_EQ(other_user::kUid, lstatOf("config/own.cfg").st_uid);
   EXPECT_EQ(1, count(inPlaceLines(), "Saving config/own.cfg in place, as its folder can't be written to"))
      << inPlaceLines();
   // A file nobody may not write stays as it was.
   Board::write("config/roots.cfg", "root's\n");
   EXPECT_EQ(0, other_user::run([] { return save("config/roots.cfg", "by nobody\n"); }));
   EXPECT_EQ("root's\n", readFile("config/roots.cfg"));
}

} // namespace
