// Frames as the link injects them, captured by tcpdump on the sending adapter: tcpdump must
// decode every one as a well-formed radiotap + 802.11 data frame, headers and rate intact.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "air_fixture.h"
#include <zarn/encr.h>
#include <zarn/radiolink.h>
#include <zarn/radiopackets2.h>
#include "link_sides.h"

namespace {

std::string RunText(const std::string& cmd)
{
   std::string out;
   FILE* f = popen(cmd.c_str(), "r");
   if ( !f )
      return out;
   char buf[4096];
   size_t n;
   while ( (n = fread(buf, 1, sizeof(buf), f)) > 0 )
      out.append(buf, n);
   pclose(f);
   return out;
}

std::vector<std::string> Lines(const std::string& text)
{
   std::vector<std::string> lines;
   size_t start = 0;
   while ( start < text.size() )
   {
      size_t end = text.find('\n', start);
      if ( end == std::string::npos )
         end = text.size();
      if ( end > start )
         lines.push_back(text.substr(start, end - start));
      start = end + 1;
   }
   return lines;
}

// One line per frame: without the file line and the payload dumps (lines starting with a tab).
std::vector<std::string> FrameLines(const std::string& text)
{
   std::vector<std::string> frames;
   for ( const std::string& l : Lines(text) )
      if ( l.find("reading from file") == std::string::npos && l[0] != '\t' )
         frames.push_back(l);
   return frames;
}

class TcpdumpDecode : public air::AirFixture
{};

TEST_F(TcpdumpDecode, InjectedFramesAreWellFormedRadiotap80211)
{
   StartAir(air::ChannelParams());
   if ( IsSkipped() )
      return;
   if ( access("/usr/bin/tcpdump", X_OK) != 0 && access("/usr/sbin/tcpdump", X_OK) != 0 )
      GTEST_SKIP() << "tcpdump not installed";

   std::string file = m_Dir + "/tx.pcap";
   pid_t dump = fork();
   if ( 0 == dump )
   {
      execlp("tcpdump", "tcpdump", "--immediate-mode", "-i", "wlan0", "-U", "-n", "-s", "4096", "-w", file.c_str(),
             (char*)NULL);
      _exit(127);
   }
   // tcpdump writes the file header once its capture is open.
   struct stat st;
   for ( int i = 0; i < 1000 && (stat(file.c_str(), &st) != 0 || st.st_size < 24); i++ )
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
   std::this_thread::sleep_for(std::chrono::milliseconds(200));

   int fd = open_wlan_socket_for_write("wlan0");
   ASSERT_GE(fd, 0);
   radio_set_frames_flags(0x40);
   radio_set_out_datarate(24);
   ASSERT_EQ(5, air::SendStream(fd, 5, 5, 0, 300, 0, 1000));
   radio_set_out_datarate(-4); // MCS 3
   ASSERT_EQ(5, air::SendStream(fd, 9, 5, 100, 1200, 0, 1000));
   ASSERT_EQ(1, spp("tcpdump sees only ciphertext"));
   radio_set_out_datarate(6);
   ASSERT_EQ(5, air::SendStream(fd, 5, 5, 200, 80, 1, 1000));
   // tcpdump writes each frame as it takes it (-U): stop it once all 15 are in the file, so a
   // slow start on a busy machine does not cut the capture short.
   std::string readCmd = "tcpdump -r '" + file + "' -nn -e 2>/dev/null";
   for ( int i = 0; i < 100 && FrameLines(RunText(readCmd)).size() < 15; i++ )
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
   kill(dump, SIGINT);
   int status = 0;
   waitpid(dump, &status, 0);
   close_wlan_interface_for_write(fd);

   std::string text = RunText("tcpdump -r '" + file + "' -nn -e 2>&1");
   std::vector<std::string> frames = FrameLines(text);
   ASSERT_EQ(15u, frames.size()) << text;
   EXPECT_NE(std::string::npos, text.find("link-type IEEE802_11_RADIO")) << text;
   for ( size_t i = 0; i < frames.size(); i++ )
   {
      const std::string& l = frames[i];
      SCOPED_TRACE(l);
      EXPECT_EQ(std::string::npos, l.find("[|")) << "truncated decode";
      EXPECT_EQ(std::string::npos, l.find("malformed"));
      EXPECT_EQ(std::string::npos, l.find("invalid"));
      // A from-DS data frame: receiver address = port byte, then the link's BSSID and source.
      std::string addresses = std::string("DA:") + (i >= 5 && i < 10 ? "13" : "0b") +
                              ":00:00:00:00:00 BSSID:13:22:33:44:55:66 SA:13:22:33:44:55:66 ";
      EXPECT_NE(std::string::npos, l.find(addresses)) << addresses;
      // tcpdump decodes the radiotap fields up to the TX flags (bit 15), which it names only.
      EXPECT_NE(std::string::npos, l.find("[bit 15]"));
      if ( i < 5 || i >= 10 )
      {
         EXPECT_NE(std::string::npos, l.find(i < 5 ? " 24.0 Mb/s " : " 6.0 Mb/s "));
      }
      const char* length = i < 5 ? "length 300" : (i < 10 ? "length 1200" : "length 80");
      EXPECT_EQ(l.size() - strlen(length), l.rfind(length)) << length;
   }
}

} // namespace
