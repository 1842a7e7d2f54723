// zarn_start bring-up on the simulated board: role, radio interfaces, model, pipe and launched programs.
#include "simboard.h"

#include <zarn/base.h>
#include <zarn/hardware.h>
#include <zarn/models.h>
#include "nics_check.h"
#include "test_helpers.h"

#include <gtest/gtest.h>

#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

using simboard::Board;
using simboard::Nic;

namespace {

using testhelp::contains;

const Nic kNicA{"wlan0", "rtl88xxau", "00:c0:ca:aa:aa:01", "1-1.3", 0, simboard::kBands58};
const Nic kNicB{"wlan1", "rtl88xxau", "00:c0:ca:bb:bb:02", "1-1.2", 1, simboard::kBands58};
const Nic kNicC24{"wlan1", "rt2800usb", "00:c0:ca:cc:cc:03", "1-1.2", 1, simboard::kBands24};
const Nic kNic24{"wlan0", "rt2800usb", "00:c0:ca:24:24:04", "1-1.3", 0, simboard::kBands24};

std::string mac(const Nic& n)
{
   std::string m;
   for ( char c : n.mac )
      if ( c != ':' )
         m += (char)toupper((unsigned char)c);
   return m;
}

// The messages appear in the system log in this order (each as the end of a line).
::testing::AssertionResult logsInOrder(const std::vector<std::string>& messages)
{
   auto lines = Board::lines("logs/log_system.txt");
   size_t at = 0;
   for ( const auto& m : messages )
   {
      auto it = std::find_if(lines.begin() + at, lines.end(), [&](const std::string& l) {
         return l.size() >= m.size() && l.compare(l.size() - m.size(), m.size(), m) == 0;
      });
      if ( it == lines.end() )
         return ::testing::AssertionFailure() << "missing (in order): " << m;
      at = (size_t)(it - lines.begin()) + 1;
   }
   return ::testing::AssertionSuccess();
}

class Bringup : public ::testing::Test
{
protected:
   void SetUp() override { board.siblings(); }
   void TearDown() override
   {
      board.stopSiblings();
      sem_unlink("ZARN_STARTED_SEMAPHORE");
   }
   void vehicle(const std::vector<Nic>& nics)
   {
      board.revision(simboard::kPiZero2).camera(simboard::Camera::Csi);
      plug(nics);
   }
   void plug(const std::vector<Nic>& nics)
   {
      board.clearNics();
      for ( const auto& n : nics )
         board.nic(n);
   }
   void firstBoot()
   {
      std::filesystem::create_directories(Board::home() + "/config");
      Board::write("config/firstboot.txt", "");
   }
   simboard::RunResult start()
   {
      board.stopSiblings();
      auto r = board.run({ZARN_START_PATH});
      EXPECT_EQ(r.status, 0) << r.err;
      return r;
   }
   // The calls of a program zarn_start left running in the background, once it has recorded its
   // start (it may still be starting when zarn_start ends on a busy machine; up to 10 s).
   std::vector<std::string> startedCalls(const std::string& name) const
   {
      for ( int i = 0; i < 1000 && board.calls(name).empty(); i++ )
         usleep(10000);
      return board.calls(name);
   }
   static Model load()
   {
      Model m;
      EXPECT_NE(m.loadFromFile("config/current_vehicle.mdl", true), 0);
      return m;
   }

   Board board;
};

} // namespace

TEST_F(Bringup, VehicleFirstBootFileByFile)
{
   vehicle({kNicA});
   firstBoot();
   auto r = start();
   // The mount lines are what the board's mount -v prints for the two remounts of the access loop.
   EXPECT_EQ(r.out,
             "\nZarn Start\nZarn: Trying to access files...\nmount: /dev/root mounted on /.\n"
             "mount: /dev/mmcblk0p1 mounted on /boot.\nZarn: Access to files: Ok.\n\n"
             "Zarn: Checked files consistency: ok.\nZarn: Checking for HW changes...\nZarn: Starting processes...\n");

   EXPECT_EQ(Board::read("tmp/zarn/config_systype.txt"), "VEHICLE");
   EXPECT_EQ(Board::read("/boot/zarn_systype.hw"), "VEHICLE");
   EXPECT_EQ(Board::read("config/system_type.txt"), "1 1 0\n");
   EXPECT_EQ(Board::read("config/board.txt").substr(0, 2), "3 ");
   EXPECT_EQ(Board::read("/boot/zarn_board.txt"), "3\n");
   EXPECT_EQ(Board::read("config/wifi.txt"), "0\n"); // the Zero 2 has no built-in Wi-Fi code
   EXPECT_EQ(Board::read("/boot/zarn_wifi.txt"), "0\n");
   EXPECT_FALSE(Board::exists("config/firstboot.txt"));

   // NIC info file: one record, port 1-1.3 is "B".
   std::string nics = Board::read("config/current_nics.cfg");
   ASSERT_EQ(nics.size(), 4u + sizeof(hw_nic_info_t) + 4u);
   hw_nic_info_t rec;
   memcpy(&rec, nics.data() + 4, sizeof(rec));
   EXPECT_STREQ(rec.szName, "wlan0");
   EXPECT_STREQ(rec.szUSBPort, "B");
   EXPECT_EQ(std::string(rec.szMAC), mac(kNicA));

   // Default model for this board with the adapter carrying video and data on 5745 MHz.
   EXPECT_TRUE(Board::exists("config/current_vehicle.bak"));
   Model m = load();
   EXPECT_EQ(m.board_type, 3);
   ASSERT_EQ(m.radio_interfaces_count, 1);
   EXPECT_EQ(std::string(m.interface_mac[0]), mac(kNicA));
   EXPECT_EQ(m.interface_frequency[0], 5745);
   EXPECT_EQ(m.interface_flags[0] & 0x6f, 0x6fu);

   struct stat st;
   ASSERT_EQ(stat((Board::home() + "/tmp/zarn/fifo").c_str(), &st), 0);
   EXPECT_TRUE(S_ISFIFO(st.st_mode));

   EXPECT_TRUE(logsInOrder(
      {"| System detected as vehicle/relay.", "Starting Zarn system...",
       "Executing command: rm -rf config/current_nics.cfg", "First Boot detected. Doing first boot initialization...",
       "First Boot: creating a default model.", "First Boot detected. First boot initialization completed.",
       "Checking for HW changes...", "NICs hardware check complete: no change.",
       "Executing command: mkfifo tmp/zarn/fifo", "Starting processes...", "Executing command: ./zarn_initdhcp &",
       "Executing command: ./zarn_initradio", "Executing command: ./zarn_vehicle &", "Zarn Start Finished.",
       "--------------------"}));
   EXPECT_FALSE(contains(Board::read("logs/log_system.txt"), "Raspberry Pi Zero detected"));

   EXPECT_EQ(startedCalls("zarn_initdhcp").size(), 1u);
   EXPECT_EQ(board.calls("zarn_initradio").size(), 1u);
   EXPECT_EQ(startedCalls("zarn_vehicle").size(), 1u);
   EXPECT_TRUE(board.calls("zarn_central").empty());
   EXPECT_TRUE(board.calls("con2fbmap").empty());
   EXPECT_EQ(board.calls("sudo").back(), "sudo mount -v -o remount,rw /boot");
   auto ps = board.run({"/bin/sh", "-c", "pidof zarn_vehicle"}, {simboard::Tty::None});
   EXPECT_FALSE(ps.out.empty()) << "zarn_vehicle keeps running after zarn_start";
}

TEST_F(Bringup, ControllerFirstBootWritesControlModeModelAndStartsCentral)
{
   board.revision(simboard::kPi4B);
   plug({kNicA, kNicB});
   firstBoot();
   start();

   EXPECT_EQ(Board::read("tmp/zarn/config_systype.txt"), "STATION");
   EXPECT_FALSE(Board::exists("config/firstboot.txt"));
   EXPECT_FALSE(Board::exists("tmp/zarn/fifo"));
   Model m = load();
   EXPECT_FALSE(m.is_spectator);
   ASSERT_EQ(m.radio_interfaces_count, 2);
   EXPECT_EQ(std::string(m.interface_mac[0]), mac(kNicB)); // 1-1.2 ("A") sorts before 1-1.3 ("B")
   EXPECT_EQ(std::string(m.interface_mac[1]), mac(kNicA));

   EXPECT_EQ(startedCalls("zarn_central").size(), 1u);
   auto calls = board.calls();
   auto con = std::find(calls.begin(), calls.end(), "con2fbmap 1 0");
   auto central = std::find(calls.begin(), calls.end(), "zarn_central");
   EXPECT_TRUE(con != calls.end() && central != calls.end() && con < central);
   EXPECT_TRUE(board.calls("zarn_vehicle").empty());
   EXPECT_TRUE(logsInOrder({"| System detected as controller.", "Checking for HW changes...",
                            "Executing command: ./zarn_central &", "Zarn Start Finished."}));
   EXPECT_FALSE(contains(Board::read("logs/log_system.txt"), "Checking for NICs hardware change..."));
}

TEST_F(Bringup, UnreadableVehicleModelIsReplacedByDefaultInControlMode)
{
   vehicle({kNicA});
   std::filesystem::create_directories(Board::home() + "/config");
   Board::write("config/current_vehicle.mdl", "garbage\n");
   start();
   Model m = load();
   EXPECT_FALSE(m.is_spectator);
   EXPECT_FALSE(contains(Board::read("logs/log_system.txt"), "Checking for NICs hardware change..."));
   EXPECT_EQ(startedCalls("zarn_vehicle").size(), 1u);
}

TEST_F(Bringup, SwappedAdaptersKeepTheModel)
{
   vehicle({kNicA, kNicB});
   firstBoot();
   start();
   std::string before = Board::read("config/current_vehicle.mdl");

   Nic a = kNicA, b = kNicB;
   std::swap(a.usbPath, b.usbPath);
   plug({a, b});
   start();
   EXPECT_TRUE(logsInOrder(
      {"Checking for NICs hardware change...", "NICs hardware check: radio interface position changed.",
       "NICs hardware check: radio interface position changed.", "NICs hardware check complete: no change."}));
   EXPECT_FALSE(contains(Board::read("logs/log_system.txt"), "Updating NICs hardware config"));
   EXPECT_EQ(Board::read("config/current_vehicle.mdl"), before);
}

// A first boot with one set of adapters, then a boot with another set: the model's slots afterwards.
TEST_F(Bringup, ChangedAdaptersReassignRoles)
{
   struct Slot
   {
      std::string mac;
      int freq;
      unsigned flags;
   };
   struct Case
   {
      const char* name;
      std::vector<Nic> before;
      int videoFreq; // moved to this frequency before the second boot, 0: unchanged
      std::vector<Nic> after;
      std::vector<Slot> slots;
      const char* reason;
      const char* videoNic;
   } cases[] = {
      // Slot 0 is now a 2.4 GHz adapter: the video (and data) frequency 5785 moves to slot 1.
      {"one adapter replaced keeps the video frequency",
       {kNicA, kNicB},
       5785,
       {kNicC24, kNicA},
       {{mac(kNicC24), 2472, 0}, {mac(kNicA), 5785, 0x6f}},
       "radio interfaces are different.",
       "wlan0"},
      {"only 2.4 GHz left",
       {kNicA},
       0,
       {kNic24},
       {{mac(kNic24), 2472, 0x6f}},
       "radio interfaces are different.",
       "wlan0"},
      {"single new adapter carries both roles",
       {kNicB},
       0,
       {kNicA},
       {{mac(kNicA), 5745, 0x6f}},
       "radio interfaces are different.",
       "wlan0"},
      {"no adapters at all", {kNicA}, 0, {}, {}, "different number of radio interfaces.", ""},
   };
   for ( const auto& c : cases )
   {
      SCOPED_TRACE(c.name);
      Board fresh; // reset
      board.siblings();
      vehicle(c.before);
      firstBoot();
      start();
      if ( c.videoFreq )
      {
         Model m = load();
         for ( int i = 0; i < m.radio_interfaces_count; i++ )
            if ( m.interface_flags[i] & 0x03 )
               m.interface_frequency[i] = c.videoFreq;
         m.saveToFile("config/current_vehicle.mdl", false);
      }
      plug(c.after);
      start();
      EXPECT_TRUE(
         logsInOrder({std::string("NICs hardware changed: ") + c.reason,
                      "HW radio interfaces changed on vehicle. Updating configuration...",
                      std::string("Updating NICs hardware config: radio interface to use for video: ") + c.videoNic,
                      "Updating NICs hardware config finished.", "Zarn Start Finished."}));
      Model m = load();
      EXPECT_EQ(m.radio_interfaces_count, (int)c.after.size());
      for ( size_t i = 0; i < c.slots.size(); i++ )
      {
         EXPECT_EQ(std::string(m.interface_mac[i]), c.slots[i].mac) << i;
         EXPECT_EQ(m.interface_frequency[i], c.slots[i].freq) << i;
         EXPECT_EQ(m.interface_flags[i], c.slots[i].flags) << i;
      }
   }
}

// The reassignment on its own, for a model whose slots carried no role (video and data frequency 0):
// no adapter supports 0 MHz, so the 5.8 GHz fallback and then slot 0 on 2472 MHz apply.
TEST_F(Bringup, ReassignmentWithoutPreviousFrequenciesUsesTheFallbacks)
{
   Nic b24 = kNic24;
   b24.name = "wlan1";
   b24.usbPath = "1-1.4";
   b24.phy = 1;
   b24.mac = "00:c0:ca:24:24:05";
   struct Case
   {
      const char* name;
      std::vector<Nic> nics;
      int slot;
      int freq;
      const char* port1;
   } cases[] = {
      {"5.8 GHz adapter behind a 2.4 GHz one", {kNicC24, kNicA}, 1, 5745, "B"},
      {"only 2.4 GHz adapters", {kNic24, b24}, 0, 2472, "C"},
   };
   std::filesystem::create_directories(Board::home() + "/config");
   std::filesystem::create_directories(Board::home() + "/logs");
   log_init("BringupTest");
   for ( const auto& c : cases )
   {
      SCOPED_TRACE(c.name);
      plug(c.nics);
      std::filesystem::remove(Board::home() + "/config/current_nics.cfg");
      hardware_reset_nic_enumerated_flag();
      Model m;
      m.radio_interfaces_count = 0;
      for ( int i = 0; i < MODEL_MAX_RADIO_INTERFACES; i++ )
         m.interface_flags[i] = 0;
      m.compute_active_radio_frequencies(false);
      EXPECT_EQ(check_hardware_nics_changed_vehicle(&m), 1);
      update_hardware_config_vehicle(&m);
      ASSERT_EQ(m.radio_interfaces_count, 2);
      EXPECT_EQ(m.interface_flags[c.slot], 0x6fu);
      EXPECT_EQ(m.interface_frequency[c.slot], c.freq);
      EXPECT_EQ(m.interface_flags[1 - c.slot], 0u);
      EXPECT_EQ(m.active_frequency_video, c.freq);
      EXPECT_EQ(m.active_frequency_data, c.freq);
      EXPECT_EQ(std::string(m.interface_usb_port[1]), c.port1);
   }
   EXPECT_EQ(check_hardware_nics_changed_vehicle(nullptr), 0);
   update_hardware_config_vehicle(nullptr);
   std::string log = Board::read("logs/log_system.txt");
   EXPECT_TRUE(contains(log, "Checking for NICs hardware change failed: No model.")) << log;
   EXPECT_TRUE(contains(log, "Updating NICs hardware config failed: No model."));
}

// The change test matches adapters by exact, non-empty MAC texts only; the reassignment copies
// the records into the slots (type and driver marked supported) and records the camera type.
TEST_F(Bringup, ChangeTestMatchesExactNonEmptyMacsAndReassignmentCopiesTheRecords)
{
   std::filesystem::create_directories(Board::home() + "/config");
   std::filesystem::create_directories(Board::home() + "/logs");
   log_init("BringupTest");
   vehicle({kNicA, kNicB}); // sorted by port: B (1-1.2) in slot 0, A (1-1.3) in slot 1
   std::filesystem::remove(Board::home() + "/config/current_nics.cfg");
   hardware_reset_nic_enumerated_flag();
   ASSERT_EQ(hardware_get_nics_count(), 2);
   std::string lower = mac(kNicA);
   for ( char& ch : lower )
      ch = (char)tolower((unsigned char)ch);
   struct Case
   {
      const char* name;
      int count;
      std::string mac0, mac1;
      int changed;
      const char* message;
   } cases[] = {
      {"same adapters", 2, mac(kNicB), mac(kNicA), 0, "NICs hardware check complete: no change."},
      {"swapped", 2, mac(kNicA), mac(kNicB), 0, "NICs hardware check complete: no change."},
      {"empty MAC in the model", 2, "", mac(kNicA), 1, "NICs hardware changed: radio interfaces are different."},
      {"MAC in another case", 2, mac(kNicB), lower, 1, "NICs hardware changed: radio interfaces are different."},
      {"one interface fewer", 1, mac(kNicB), "", 1, "NICs hardware changed: different number of radio interfaces."},
   };
   for ( const auto& c : cases )
   {
      SCOPED_TRACE(c.name);
      Model m;
      m.radio_interfaces_count = c.count;
      snprintf(m.interface_mac[0], sizeof(m.interface_mac[0]), "%s", c.mac0.c_str());
      snprintf(m.interface_mac[1], sizeof(m.interface_mac[1]), "%s", c.mac1.c_str());
      EXPECT_EQ(check_hardware_nics_changed_vehicle(&m), c.changed);
      auto lines = Board::lines("logs/log_system.txt");
      ASSERT_FALSE(lines.empty());
      EXPECT_TRUE(contains(lines.back(), c.message)) << lines.back();
   }

   Model m;
   m.radio_interfaces_count = 1;
   m.interface_flags[0] = 0x6f;
   m.interface_frequency[0] = 5745;
   m.camera_type = 7;
   m.compute_active_radio_frequencies(false);
   update_hardware_config_vehicle(&m);
   ASSERT_EQ(m.radio_interfaces_count, 2);
   for ( int i = 0; i < 2; i++ )
   {
      hw_nic_info_t* pNIC = hardware_get_nic_info(i);
      ASSERT_NE(pNIC, nullptr);
      ASSERT_TRUE(pNIC->isSupported);
      EXPECT_EQ(m.interface_type_and_driver[i], (uint32_t)pNIC->typeAndDriver + 0xff0000u) << i;
      EXPECT_EQ(m.interface_supported_bands[i], pNIC->supportedBands) << i;
      EXPECT_STREQ(m.interface_usb_port[i], pNIC->szUSBPort) << i;
   }
   EXPECT_EQ(m.camera_type, (uint8_t)hardware_getCameraType());
   EXPECT_EQ(m.interface_flags[0], 0x6fu); // the first slot that supports 5745 MHz takes both roles
   EXPECT_EQ(m.interface_flags[1], 0u);
   EXPECT_EQ(m.interface_frequency[1], 5745);
}

// Boards 1 and 2 (Zero, Zero W) log the Pi Zero line on the first boot; the Zero 2 does not (above).
TEST_F(Bringup, PiZeroFirstBootLogsTheZeroLine)
{
   for ( const char* rev : {simboard::kPiZero, simboard::kPiZeroW} )
   {
      SCOPED_TRACE(rev);
      Board fresh; // reset
      board.siblings();
      board.revision(rev).camera(simboard::Camera::Csi);
      plug({kNicA});
      firstBoot();
      start();
      EXPECT_TRUE(
         logsInOrder({"First Boot detected. Doing first boot initialization...",
                      "Executing command: sudo mount -v -o remount,rw /boot",
                      "Raspberry Pi Zero detected on the first boot ever of the system. Updating settings for Pi Zero.",
                      "First Boot: creating a default model."}));
   }
}

// The role copy on the boot partition is best effort: a failure there is silent and the start goes on.
TEST_F(Bringup, UnwritableBootRoleFileIsSilent)
{
   vehicle({kNicA});
   board.unwritable("/boot/zarn_systype.hw", 1000);
   start();
   EXPECT_EQ(Board::read("tmp/zarn/config_systype.txt"), "VEHICLE");
   EXPECT_FALSE(contains(Board::read("logs/log_system.txt"), "Failed to save system configuration"));
   EXPECT_TRUE(logsInOrder({"| System detected as vehicle/relay.", "Starting Zarn system...", "Zarn Start Finished."}));
}

TEST_F(Bringup, StopSignalsAreLoggedAndTheStartGoesOn)
{
   vehicle({kNicA});
   // Once the programs are started, zarn_start waits 2 s: signal it then.
   // The wait for that line lasts as long as the start does (up to 60 s): on a busy machine the
   // steps before it take a while.
   std::atomic<bool> ended{false};
   std::thread signaller([&ended] {
      bool started = false;
      for ( int i = 0; i < 6000 && !ended && !started; i++ )
      {
         started = contains(Board::read("logs/log_system.txt"), "Starting processes...");
         if ( !started )
            usleep(10000);
      }
      if ( started &&
           system("kill -TERM $(pidof zarn_start); kill -INT $(pidof zarn_start); kill -QUIT $(pidof zarn_start); "
                  "kill -HUP $(pidof zarn_start)") != 0 )
      {}
   });
   auto r = start();
   ended = true;
   signaller.join();
   // Signals pending together are delivered lowest number first, so only their presence between the
   // two lines is fixed, not their order.
   // A console hang-up (1) is one of them: it does not end the start either.
   for ( const char* sig : {"Caught signal to stop: 15", "Caught signal to stop: 2", "Caught signal to stop: 3",
                            "Caught signal to stop: 1"} )
      EXPECT_TRUE(logsInOrder({"Starting processes...", sig, "Zarn Start Finished."}));
}
