// The system's rights on the simulated board: in the account that zarn.service runs the system as,
// every privileged step of the link works (injection and capture over the virtual air, a frequency
// switch, negative nice values, the real-time I/O class, a /boot/config.txt edit); and after the
// boots no other account can write an entry of the install directory or plant one there.
#include "launchers_fixture.h"
#include "other_user.h"

#include <zarn/config.h>
#include <zarn/hardware.h>
#include <zarn/launchers.h>
#include <zarn/models.h>
#include <zarn/radiolink.h>

#include "air_channel.h"
#include "link_sides.h"

#include <grp.h>
#include <pwd.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using launchtest::contains;
using simboard::Board;

namespace {

// The value of "Key=" in the unit file, or fallback when the unit does not set it.
std::string unitSetting(const std::string& key, const std::string& fallback)
{
   std::ifstream unit(ZARN_UNIT_FILE);
   std::string line, value = fallback;
   while ( std::getline(unit, line) )
      if ( line.rfind(key + "=", 0) == 0 )
         value = line.substr(key.size() + 1);
   return value;
}

class Rights : public launchtest::OnBoard
{
protected:
   void TearDown() override
   {
      OnBoard::TearDown();
      sem_unlink("ZARN_STARTED_SEMAPHORE");
   }

   // Runs step in a child process with the credentials and working directory of the unit, as
   // systemd starts the system; returns what went wrong ("" when the step worked).
   static std::string asTheUnit(const std::function<std::string()>& step)
   {
      const std::string user = unitSetting("User", "root");
      const std::string dir = unitSetting("WorkingDirectory", "/");
      struct passwd* account = getpwnam(user.c_str());
      if ( nullptr == account )
         return "the unit's account " + user + " does not exist";
      const uid_t uid = account->pw_uid;
      const gid_t gid = account->pw_gid;
      int out[2];
      if ( 0 != pipe(out) )
         return "no pipe";
      fflush(stdout);
      pid_t pid = fork();
      if ( 0 == pid )
      {
         close(out[0]);
         std::string result;
         if ( 0 != initgroups(user.c_str(), gid) || 0 != setgid(gid) || 0 != setuid(uid) || 0 != chdir(dir.c_str()) )
            result = "cannot take the unit's credentials";
         else
            result = step();
         if ( write(out[1], result.data(), result.size()) < 0 )
            _exit(2);
         _exit(0);
      }
      close(out[1]);
      std::string result;
      char buffer[512];
      ssize_t n;
      while ( (n = read(out[0], buffer, sizeof(buffer))) > 0 )
         result.append(buffer, (size_t)n);
      close(out[0]);
      int status = 0;
      waitpid(pid, &status, 0);
      if ( !WIFEXITED(status) || 0 != WEXITSTATUS(status) )
         result += " (the step's process ended abnormally)";
      return result.empty() ? "" : user + ": " + result;
   }
};

} // namespace

TEST_F(Rights, EveryPrivilegedStepWorksInTheUnitsAccount)
{
   ASSERT_EQ(Board::home(), unitSetting("WorkingDirectory", ""));
   // Adapters as the board describes them (for iw) and as the kernel has them (the virtual air
   // in this test's network namespace, for capture and injection).
   board.nic({"wlan0", "rtl88xxau", "00:c0:ca:11:22:33", "1-1.2", 0, simboard::kBands58})
      .nic({"wlan1", "rtl88xxau", "00:c0:ca:ab:cd:ef", "1-1.3", 1, simboard::kBands58})
      .siblings();
   std::string error;
   ASSERT_TRUE(air::EnterPrivateNetns(&error)) << error;
   air::AirChannel channel{air::ChannelParams()};
   ASSERT_TRUE(channel.AddAdapter("wlan0", &error)) << error;
   ASSERT_TRUE(channel.AddAdapter("wlan1", &error)) << error;
   channel.Start();
   Board::write("/boot/config.txt", "gpu_mem=64\n");
   ASSERT_EQ(0, chmod(Board::home().c_str(), 0755));

   struct Step
   {
      const char* name;
      std::function<std::string()> run; // in the unit's account: "" when it worked
   } steps[] = {
      {"injection and capture",
       [] {
          const int port = 7;
          int fd = open_wlan_socket_for_write("wlan0");
          if ( fd < 0 )
             return std::string("no injection socket");
          const int rx = hardware_get_nic_index_by_name("wlan1");
          if ( rx < 0 || 1 != open_wlan_interface_port_for_read("wlan1", port) )
             return std::string("no capture");
          air::SendStream(fd, port, 20, 1, 200, 0, 1000);
          const int one = 1;
          air::ReceiveResult r = air::ReceiveUntilIdle(rx, nullptr, 2000, 10000, &one);
          return std::string(r.goodPackets > 0 ? "" : "nothing captured");
       }},
      {"frequency switch",
       [] {
          const int i = hardware_get_nic_index_by_name("wlan0");
          if ( 1 != launch_set_frequency(i, 5745) || hardware_get_nic_info(i)->frequencySwitchFailed )
             return std::string("iw refused 5745 MHz");
          return std::string();
       }},
      {"negative nice and renice",
       [] {
          Model m;
          m.nice_video = -6;
          m.ionice_video = -1;
          launch_tx_video("-k 7", &m);
          if ( !waitRunning("zarn_tx_video", true) )
             return std::string("zarn_tx_video did not start");
          const std::string pid = pidOf("zarn_tx_video");
          std::string result;
          if ( niceOf(pid) != -6 )
             result = "nice -n -6 gave " + std::to_string(niceOf(pid));
          launch_set_proc_priority("zarn_tx_video", -7, 0, 0);
          if ( result.empty() && niceOf(pid) != -7 )
             result = "renice -n -7 gave " + std::to_string(niceOf(pid));
          stop_tx_video();
          waitRunning("zarn_tx_video", false);
          return result;
       }},
      {"ionice -c 1",
       [] {
          Model m;
          m.nice_video = -10;
          m.ionice_video = 5;
          launch_tx_video("-k 7", &m);
          if ( !waitRunning("zarn_tx_video", true) )
             return std::string("ionice -c 1 did not start zarn_tx_video");
          const std::string io = ioniceOf(pidOf("zarn_tx_video"));
          stop_tx_video();
          waitRunning("zarn_tx_video", false);
          return std::string(io == "realtime: prio 5" ? "" : "ionice -p gave " + io);
       }},
      {"/boot/config.txt edit",
       [] {
          config_file_force_value("/boot/config.txt", "gpu_mem", 128);
          return std::string(128 == config_file_get_value("gpu_mem") ? "" : "gpu_mem stayed 64");
       }},
   };
   for ( const Step& s : steps )
   {
      SCOPED_TRACE(s.name);
      EXPECT_EQ("", asTheUnit(s.run));
   }
   channel.Stop();
}

// After two boots (the second rotates the first one's logs), run as the unit runs them, no entry of
// the install directory can be written by another account and no folder there takes a new entry
// from one: no link, program or file planted there is used by root.
TEST_F(Rights, OtherAccountsPlantNothingAfterABoot)
{
   board.revision(simboard::kPiZero2).camera(simboard::Camera::Csi).siblings();
   ASSERT_EQ(0, chmod(Board::home().c_str(), 0755));
   for ( int boot = 1; boot <= 2; boot++ )
   {
      auto r = board.run({ZARN_START_PATH});
      ASSERT_EQ(0, r.status) << r.err;
      board.stopSiblings();
   }
   ASSERT_TRUE(Board::exists("logs/log_system_1.txt"));

   std::vector<std::string> paths = {Board::home()};
   for ( const auto& entry : std::filesystem::recursive_directory_iterator(Board::home()) )
      if ( !entry.is_symlink() )
         paths.push_back(entry.path().string());
   int folders = 0;
   for ( const std::string& path : paths )
   {
      EXPECT_EQ(0, other_user::run([&] { return access(path.c_str(), W_OK) == 0 ? 1 : 0; })) << path;
      if ( !std::filesystem::is_directory(path) )
         continue;
      folders++;
      EXPECT_EQ(0, other_user::run([&] { return symlink("/etc/shadow", (path + "/planted").c_str()) == 0 ? 1 : 0; }))
         << path;
      EXPECT_EQ(0, other_user::run([&] {
                   FILE* f = fopen((path + "/zarn_vehicle").c_str(), "wx");
                   if ( f )
                      fclose(f);
                   return f ? 1 : 0;
                }))
         << path;
   }
   EXPECT_GE(folders, 7); // the install directory, config, config/models, logs, media, tmp, tmp/zarn
}
