// Fixture for tests over the virtual air: a private network namespace and /dev/shm, a
// temporary install directory whose NIC info file lists the TAP adapters, and the channel.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "air_channel.h"
#include <zarn/hardware.h>
#include <zarn/shared_mem.h>
#include "link_sides.h"
#include "nic_file.h"

namespace air {

class AirFixture : public ::testing::Test
{
protected:
   // Adapters: wlan0 (vehicle side), wlan1 (controller side), plus extra ones when asked.
   void StartAir(const ChannelParams& params, std::vector<std::string> names = {"wlan0", "wlan1"},
                 std::vector<std::string> ethernetNames = {})
   {
      std::string error;
      if ( !EnterPrivateNetns(&error) || !EnterPrivateShm(&error) )
         GTEST_SKIP() << "needs root for namespaces: " << error;
      m_Dir = MakeInstallDir("air");
      std::vector<std::string> listed = names;
      listed.insert(listed.end(), ethernetNames.begin(), ethernetNames.end());
      WriteNicFile(listed);
      hardware_reset_nic_enumerated_flag();
      m_Channel.reset(new AirChannel(params));
      for ( const auto& n : names )
         ASSERT_TRUE(m_Channel->AddAdapter(n, &error)) << error;
      for ( const auto& n : ethernetNames )
         ASSERT_TRUE(m_Channel->AddAdapter(n, &error, false)) << error;
      m_Channel->Start();
   }

   // Runs fn in a child process (the other program of the link) and returns its pid.
   pid_t RunOtherSide(const std::function<int()>& fn)
   {
      fflush(stdout);
      pid_t pid = fork();
      if ( 0 == pid )
         _exit(fn());
      return pid;
   }

   int WaitOtherSide(pid_t pid)
   {
      int status = 0;
      if ( waitpid(pid, &status, 0) != pid )
         return -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
   }

   // Receives on nicIndex until the channel has carried all `sent` frames and every frame it
   // delivered was taken from the capture (or 15 s pass: a busy machine is slow, not lossy).
   ReceiveResult ReceiveAllDelivered(int nicIndex, t_shared_mem_rx_port_stats* stats, int sent,
                                     ReceiveResult all = ReceiveResult())
   {
      for ( int round = 0; round < 300; round++ )
      {
         ReceiveResult r = ReceiveUntilIdle(nicIndex, stats, 50, 50);
         all.frames += r.frames;
         all.goodPackets += r.goodPackets;
         all.badPackets += r.badPackets;
         all.payloadBytes += r.payloadBytes;
         ChannelCounters& ch = m_Channel->Counters();
         if ( ch.injected.load() >= (uint64_t)sent && m_Channel->PendingCount() == 0 &&
              (uint64_t)all.frames >= ch.delivered.load() )
            break;
      }
      return all;
   }

   void TearDown() override
   {
      if ( m_Channel )
         m_Channel->Stop();
      m_Channel.reset();
      // A failed run shows what the library reported as soft errors.
      if ( HasFailure() && !m_Dir.empty() )
      {
         std::string cmd = "tail -n 20 '" + m_Dir + "/logs/log_errors_soft.txt' 2>/dev/null";
         if ( 0 != system(cmd.c_str()) )
            printf("(no soft errors logged)\n");
      }
      if ( !m_Dir.empty() )
         RemoveInstallDir(m_Dir);
   }

   std::string m_Dir;
   std::unique_ptr<AirChannel> m_Channel;
};

} // namespace air
