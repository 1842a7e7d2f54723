// The open/map/close layer on segments with names unique to this test process.
#include <zarn/shared_mem.h>

#include <gtest/gtest.h>

#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// Gives each test its own segment name, free before the test and removed after it, so tests can
// run side by side.
class Shm : public ::testing::Test
{
protected:
   void SetUp() override
   {
      const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
      // Process id plus test name, for example /zarn_test_123_ReaderBeforeWriterGetsNull.
      name_ = std::string("/zarn_test_") + std::to_string(getpid()) + "_" + info->name();
      // A run that crashed under the same process id could have left the name behind.
      shm_unlink(name_.c_str());
   }
   // Tests only: production code never removes a segment.
   void TearDown() override { shm_unlink(name_.c_str()); }
   std::string name_;
};

TEST_F(Shm, ReaderBeforeWriterGetsNull)
{
   EXPECT_EQ(nullptr, open_shared_mem_for_read(name_.c_str(), 100));
   struct stat st;
   EXPECT_NE(0, stat(("/dev/shm" + name_).c_str(), &st)); // a reader does not create
}

TEST_F(Shm, WriterCreatesOwnerOnlySegmentOfTheGivenSize)
{
   uint8_t* w = (uint8_t*)open_shared_mem_for_write(name_.c_str(), 2214);
   ASSERT_NE(nullptr, w);
   struct stat st;
   ASSERT_EQ(0, stat(("/dev/shm" + name_).c_str(), &st));
   EXPECT_EQ(2214, st.st_size);
   EXPECT_EQ(0600u, st.st_mode & 0777u);
   munmap(w, 2214);
}

TEST_F(Shm, MappingsShareMemoryAndRewriteKeepsContent)
{
   uint8_t* w1 = (uint8_t*)open_shared_mem(name_.c_str(), 64, 0);
   uint8_t* w2 = (uint8_t*)open_shared_mem(name_.c_str(), 64, 0);
   // The last argument picks the side: 0 opens for writing, 1 for reading only.
   const uint8_t* r = (const uint8_t*)open_shared_mem(name_.c_str(), 64, 1);
   ASSERT_NE(nullptr, w1);
   ASSERT_NE(nullptr, w2);
   ASSERT_NE(nullptr, r);
   EXPECT_NE(w1, w2); // two mappings of the same memory
   w1[10] = 0x42;
   EXPECT_EQ(0x42, w2[10]);
   EXPECT_EQ(0x42, r[10]);
   munmap(w1, 64);
   munmap(w2, 64);

   // Both writer mappings are gone by now, so this stands for a writer that starts again while a
   // reader is still attached.
   uint8_t* again = (uint8_t*)open_shared_mem_for_write(name_.c_str(), 64);
   ASSERT_NE(nullptr, again);
   EXPECT_EQ(0x42, again[10]); // setting the size keeps the content
   munmap(again, 64);
   munmap((void*)r, 64);
}

// Keeps a plain mapping from before the open, fills it with 0x77 and looks through it afterwards,
// which shows that the shared memory itself was zeroed and not just a new mapping.
TEST_F(Shm, ProcessStatsWriteOpenZeroFills)
{
   uint8_t* w = (uint8_t*)open_shared_mem_for_write(name_.c_str(), SHARED_MEM_PROCESS_STATS_SIZE);
   ASSERT_NE(nullptr, w);
   memset(w, 0x77, SHARED_MEM_PROCESS_STATS_SIZE);
   uint8_t* p = shared_mem_process_stats_open_write(name_.c_str());
   ASSERT_NE(nullptr, p);
   for ( int i = 0; i < SHARED_MEM_PROCESS_STATS_SIZE; i++ )
      ASSERT_EQ(0, w[i]) << i;
   uint8_t* r = shared_mem_process_stats_open_read(name_.c_str());
   ASSERT_NE(nullptr, r);
   p[55] = 9;
   EXPECT_EQ(9, r[55]);
   shared_mem_process_stats_close(name_.c_str(), r);
   shared_mem_process_stats_close(name_.c_str(), p);
   shared_mem_process_stats_close(name_.c_str(), nullptr);
   // This mapping came from the plain open, so it is unmapped directly with the size it was opened
   // with.
   munmap(w, SHARED_MEM_PROCESS_STATS_SIZE);
}

TEST_F(Shm, ReadOnlyMappingIsNotWritable)
{
   uint8_t* w = (uint8_t*)open_shared_mem_for_write(name_.c_str(), 16);
   ASSERT_NE(nullptr, w);
   uint8_t* r = (uint8_t*)open_shared_mem_for_read(name_.c_str(), 16);
   ASSERT_NE(nullptr, r);
   // The write runs in a child process, which dies of the fault while the test goes on. The empty
   // pattern accepts any error output.
   EXPECT_DEATH({ r[0] = 1; }, "");
   munmap(r, 16);
   munmap(w, 16);
}

} // namespace
