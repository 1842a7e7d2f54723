#include <zarn/encr.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Runs each test in a fresh temporary install directory with an empty config/ folder and
// no pass phrase in memory.
class Encr : public ::testing::Test
{
protected:
   void SetUp() override
   {
      char pattern[] = "/tmp/zarn_encr_XXXXXX";
      ASSERT_NE(nullptr, mkdtemp(pattern));
      dir_ = pattern;
      ASSERT_EQ(0, getcwd(oldCwd_, sizeof(oldCwd_)) == nullptr);
      ASSERT_EQ(0, chdir(dir_.c_str()));
      ASSERT_EQ(0, mkdir("config", 0755));
      rpp();
   }
   void TearDown() override
   {
      rpp();
      ASSERT_EQ(0, chdir(oldCwd_));
      std::string cmd = "rm -rf '" + dir_ + "'";
      ASSERT_EQ(0, system(cmd.c_str()));
   }
   static std::string readFile(const char* path)
   {
      std::ifstream in(path, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
   }
   static void writeFile(const char* path, const std::string& bytes)
   {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << bytes;
   }
   static int keyLength()
   {
      int length = -1;
      gpp(&length);
      return length;
   }

   std::string dir_;
   char oldCwd_[4096] = {0};
};

// The stored bytes for the built-in scrambler constants: both ends of existing links
// depend on them, so they must never change by accident.
TEST_F(Encr, FileFormatMatchesBuiltInScrambler)
{
   ASSERT_EQ(1, spp("abc"));
   EXPECT_EQ("GANNBNCIHMGKEPEL", readFile("config/current_pph.cfg"));
   ASSERT_EQ(1, spp("correct horse"));
   EXPECT_EQ("EAANAMAPCKFMAIEJBFHBDMPIBCHJPBAL", readFile("config/current_pph.cfg"));
}

TEST_F(Encr, KeyLengthsAfterSaveAndLoad)
{
   const std::string long70(70, 'x');
   struct Case
   {
      std::string text;
      size_t fileSize;
      int savedLength;
      int loadedLength;
   } cases[] = {
      {"abc", 16, 3, 8},      // padded to one block on load
      {"12345678", 16, 8, 8}, // a multiple of 8 keeps its length
      {"123456789", 32, 9, 16},
      {long70, 144, 64, 64}, // whole text stored, key cut to 64
   };
   for ( const Case& c : cases )
   {
      SCOPED_TRACE(c.text);
      ASSERT_EQ(1, spp(c.text.c_str()));
      EXPECT_EQ(c.fileSize, readFile("config/current_pph.cfg").size());
      EXPECT_EQ(c.savedLength, keyLength());
      EXPECT_EQ(c.text.substr(0, 64), std::string(gpp(nullptr)));

      rpp(); // as a new process would start
      char out[200];
      memset(out, 'Z', sizeof(out));
      ASSERT_EQ(1, lpp(out, sizeof(out)));
      EXPECT_EQ(c.loadedLength, keyLength());
      EXPECT_EQ(c.text, std::string(out)); // lpp's copy holds the whole stored text
      EXPECT_EQ(c.text.substr(0, 64), std::string(gpp(nullptr)));
      // The padding after the text is zeros, so it leaves the cipher bytes unchanged.
      const char* key = gpp(nullptr);
      for ( int i = (int)std::min<size_t>(c.text.size(), 64); i < 65; i++ )
         EXPECT_EQ(0, key[i]) << i;
   }
}

TEST_F(Encr, FileIsOwnerOnlyAndNotInTheClear)
{
   writeFile("config/current_pph.cfg", "old");
   ASSERT_EQ(0, chmod("config/current_pph.cfg", 0644));
   ASSERT_EQ(1, spp("secret-phrase"));
   struct stat st;
   ASSERT_EQ(0, stat("config/current_pph.cfg", &st));
   EXPECT_EQ(0600u, st.st_mode & 0777u);
   EXPECT_EQ(std::string::npos, readFile("config/current_pph.cfg").find("secret"));
}

TEST_F(Encr, SaveRejectsEmptyTextAndUnwritableFile)
{
   EXPECT_EQ(0, spp(nullptr));
   EXPECT_EQ(0, spp(""));
   EXPECT_EQ(0, hpp());
   // Each way the file cannot be made: a failed save keeps the pass phrase in memory.
   const char* breakSave[] = {
      "rm -rf config",                                                // no config folder
      "rm -f config/current_pph.cfg && mkdir config/current_pph.cfg", // a folder at the path
   };
   for ( const char* command : breakSave )
   {
      SCOPED_TRACE(command);
      ASSERT_EQ(0, system("rm -rf config && mkdir config"));
      ASSERT_EQ(1, spp("first"));
      ASSERT_EQ(0, system(command));
      EXPECT_EQ(0, spp("second"));
      EXPECT_STREQ("first", gpp(nullptr));
      EXPECT_EQ(5, keyLength());
   }
}

TEST_F(Encr, LoadReadsWholeRecordsOnly)
{
   ASSERT_EQ(1, spp("12345678abcdefgh"));
   std::string bytes = readFile("config/current_pph.cfg");
   ASSERT_EQ(32u, bytes.size());
   rpp();

   writeFile("config/current_pph.cfg", bytes.substr(0, 20)); // one record and 4 stray bytes
   ASSERT_EQ(1, lpp(nullptr, 0));
   EXPECT_STREQ("12345678", gpp(nullptr));
   EXPECT_EQ(8, keyLength());

   writeFile("config/current_pph.cfg", bytes.substr(0, 15)); // no whole record
   EXPECT_EQ(0, lpp(nullptr, 0));
   EXPECT_STREQ("12345678", gpp(nullptr)); // unchanged
   unlink("config/current_pph.cfg");
   EXPECT_EQ(0, lpp(nullptr, 0));
   EXPECT_EQ(1, hpp());
}

TEST_F(Encr, LoadStopsAfter128Records)
{
   std::string text(1100, 'q');
   ASSERT_EQ(1, spp(text.c_str()));
   rpp();
   std::vector<char> out(1200, 'Z');
   ASSERT_EQ(1, lpp(out.data(), (int)out.size()));
   EXPECT_EQ(std::string(1024, 'q'), std::string(out.data()));
   EXPECT_EQ(64, keyLength());
}

TEST_F(Encr, LoadCopiesLikeStrncpy)
{
   ASSERT_EQ(1, spp("abcdefghij"));
   char out[8];
   memset(out, 'Z', sizeof(out));
   ASSERT_EQ(1, lpp(out, 4));
   EXPECT_EQ(0, memcmp(out, "abcdZZZZ", 8)); // filled, not terminated, nothing beyond outSize
}

TEST_F(Encr, CipherIsRepeatingKeyXor)
{
   uint8_t buffer[5] = {1, 2, 3, 4, 5};
   EXPECT_EQ(1, epp(buffer, 5)); // no pass phrase: nothing changes
   EXPECT_EQ(0, memcmp(buffer, "\x01\x02\x03\x04\x05", 5));
   EXPECT_EQ(0, epp(buffer, 0));
   EXPECT_EQ(0, epp(nullptr, 5));
   EXPECT_EQ(0, dpp(buffer, -1));

   ASSERT_EQ(1, spp("ab"));
   uint8_t zeros[5] = {0};
   ASSERT_EQ(1, epp(zeros, 5));
   EXPECT_EQ(0, memcmp(zeros, "ababa", 5));

   uint8_t data[300];
   for ( int i = 0; i < 300; i++ )
      data[i] = (uint8_t)(i * 7);
   uint8_t copy[300];
   memcpy(copy, data, sizeof(data));
   ASSERT_EQ(1, epp(data, 300));
   EXPECT_NE(0, memcmp(copy, data, 300));
   ASSERT_EQ(1, dpp(data, 300));
   EXPECT_EQ(0, memcmp(copy, data, 300));
}

TEST_F(Encr, ForgetKeepsTheFile)
{
   ASSERT_EQ(1, spp("keepme"));
   rpp();
   EXPECT_EQ(0, hpp());
   EXPECT_EQ(0, keyLength());
   EXPECT_STREQ("", gpp(nullptr));
   EXPECT_EQ(16u, readFile("config/current_pph.cfg").size());
   ASSERT_EQ(1, lpp(nullptr, 0));
   EXPECT_EQ(1, hpp());
   EXPECT_STREQ("keepme", gpp(nullptr));
}

TEST_F(Encr, ScramblerConstantsAreASetting)
{
   ASSERT_EQ(1, spp("abc"));
   const std::string builtIn = readFile("config/current_pph.cfg");

   writeFile("config/pph_scrambler.cfg", "chain_block 0011223344556677\nkey_block 8899aabbccddeeff\nnibble_offset 7\n");
   ASSERT_EQ(1, spp("abc"));
   const std::string custom = readFile("config/current_pph.cfg");
   EXPECT_NE(builtIn, custom);
   // First record byte: low nibble of 'a' ^ 0x00 ^ 0x88 = 0xE9, minus 7.
   EXPECT_EQ((char)(0x09 - 7), custom[0]);
   rpp();
   ASSERT_EQ(1, lpp(nullptr, 0));
   EXPECT_STREQ("abc", gpp(nullptr));

   // A settings file holding the built-in values (as documented) changes nothing.
   writeFile("config/pph_scrambler.cfg",
             "chain_block 5a17c38e21f46b90\nkey_block 3da8710ce6529f24\nnibble_offset 191\n");
   ASSERT_EQ(1, spp("abc"));
   EXPECT_EQ(builtIn, readFile("config/current_pph.cfg"));

   // The built-in values again for a damaged settings file: same bytes as without it.
   for ( const char* damaged : {"chain_block 00112233 key_block 8899aabbccddeeff nibble_offset 7",
                                "chain_block 0011223344556677 key_block 8899aabbccddeeXX nibble_offset 7",
                                "chain_block 0011223344556677 key_block 8899aabbccddeeff nibble_offset 300", "junk"} )
   {
      SCOPED_TRACE(damaged);
      writeFile("config/pph_scrambler.cfg", damaged);
      ASSERT_EQ(1, spp("abc"));
      EXPECT_EQ(builtIn, readFile("config/current_pph.cfg"));
   }
}

// The scrambler only encodes the local file; the cipher uses the phrase. A file written under
// other constants still loads, without an error, as a different phrase.
TEST_F(Encr, ScramblerEncodesOnlyTheFile)
{
   const char* kOther = "chain_block 0011223344556677\nkey_block 8899aabbccddeeff\nnibble_offset 7\n";
   uint8_t withBuiltIn[6] = {1, 2, 3, 4, 5, 6};
   uint8_t withOther[6] = {1, 2, 3, 4, 5, 6};
   ASSERT_EQ(1, spp("abc"));
   epp(withBuiltIn, 6);
   writeFile("config/pph_scrambler.cfg", kOther);
   rpp();
   ASSERT_EQ(1, lpp(nullptr, 0));
   EXPECT_EQ(1, hpp());
   EXPECT_STRNE("abc", gpp(nullptr));

   ASSERT_EQ(1, spp("abc"));
   epp(withOther, 6);
   EXPECT_EQ(0, memcmp(withBuiltIn, withOther, sizeof(withOther)));
}

} // namespace
