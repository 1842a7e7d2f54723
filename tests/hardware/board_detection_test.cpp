// Board type, role and camera detection on the simulated board.
#include <zarn/hardware.h>
#include <zarn/i2c.h>
#include "hw_board_fixture.h"

using hwtest::contains;
using hwtest::count;
using simboard::Board;
using simboard::Camera;

namespace {

// Runs the board, role and camera detection against a simulated board and judges it by return
// values, written files, log lines and recorded tool calls. Each test first shapes the board or
// stores a file, then calls the library, because the first call for the role or camera may detect
// or load and keep the result for later calls. Role and camera tests meet in
// config/system_type.txt, one line with the vehicle flag, the camera flag and the camera type,
// where 128 stands with "no camera". Detection writes that line, and later getters can be served
// from it without running any tool.
class BoardDetection : public hwtest::OnBoard
{};

} // namespace

TEST_F(BoardDetection, Pi4WritesTheBoardFilesAndLogsTheSummary)
{
   board.revision(simboard::kPi4B);
   EXPECT_EQ(hardware_detectBoardType(), 20);
   // The config copy holds the number and the full description, while the /boot copy checked below
   // holds the number alone.
   EXPECT_EQ(Board::read("config/board.txt"), "20 Raspberry Pi 4 Model B Rev 1.1\n");
   EXPECT_EQ(Board::read("config/wifi.txt"), "3\n");
   EXPECT_EQ(Board::read("/boot/zarn_board.txt"), "20\n");
   EXPECT_EQ(Board::read("/boot/zarn_wifi.txt"), "3\n");
   // The description files end in a NUL byte and no newline. The '\0' is appended to a std::string
   // because a NUL inside a plain literal would end the expected text early and drop out of the
   // comparison.
   EXPECT_EQ(Board::read("/boot/zarn_board_desc.txt"), std::string("Raspberry Pi 4 Model B Rev 1.1") + '\0');
   EXPECT_EQ(Board::read("config/zarn_board_desc.txt"), std::string("Raspberry Pi 4 Model B Rev 1.1") + '\0');
   std::string log = systemLog();
   EXPECT_EQ(count(log, "HwTest: Detected board Id: c03111\n"), 2) << log;
   EXPECT_TRUE(contains(log, "HwTest: Current board type: Raspberry Pi 4B\n"));
   EXPECT_TRUE(contains(log, "HwTest: |   System Hardware: Board Type: 20 (Raspberry Pi 4B - Raspberry Pi 4B), "
                             "Built-in WiFi type: AG\n"))
      << log;
   EXPECT_TRUE(contains(log, "HwTest: Board description string: Raspberry Pi 4 Model B Rev 1.1"));
}

TEST_F(BoardDetection, UnknownRevisionGivesNA)
{
   board.revision("a02082");
   // An unknown revision gives 0 for both board and WiFi type, and that 0 does not stick: once the
   // revision is a known one, the same getters answer 15 and 2.
   EXPECT_EQ(hardware_getBoardType(), 0);
   EXPECT_EQ(hardware_getWifiType(), 0);
   EXPECT_TRUE(contains(systemLog(), "HwTest: Current board type: N/A\n"));
   board.revision(simboard::kPi3B);
   EXPECT_EQ(hardware_getBoardType(), 15);
   EXPECT_EQ(hardware_getWifiType(), 2);
}

TEST_F(BoardDetection, GpioSignalWithoutCameraIsVehicleAfterThreeAttempts)
{
   board.rolePin(1);
   EXPECT_EQ(hardware_detectSystemType(), 1);
   EXPECT_EQ(hardware_hasCamera(), 0);
   EXPECT_EQ(hardware_getCameraType(), 128);
   EXPECT_EQ(Board::read("config/system_type.txt"), "1 0 128\n");
   // With no camera found, the camera query is run three times before giving up; the CSI test,
   // where the first answer is positive, sees a single call.
   EXPECT_EQ(board.calls("vcgencmd").size(), 3u);
   std::string log = systemLog();
   EXPECT_TRUE(contains(log, "HwTest: Hardware: Detected GPIO signal to start as vehicle or relay.\n"));
   EXPECT_TRUE(contains(log, "HwTest: Hardware: Detected system as vehicle/relay without camera.\n")) << log;
   // Detected once per process.
   board.rolePin(0);
   // The pin now reads 0, yet the answer stays 1 and the log still holds one detection, so the
   // role comes from the kept result and not from the pin.
   EXPECT_EQ(hardware_detectSystemType(), 1);
   EXPECT_EQ(count(systemLog(), "Hardware: Detecting system type..."), 1);
}

TEST_F(BoardDetection, NoSignalNoCameraIsController)
{
   board.removeGpio(19); // an unreadable pin counts as no signal
   EXPECT_EQ(hardware_detectSystemType(), 0);
   EXPECT_EQ(Board::read("config/system_type.txt"), "0 0 128\n");
   EXPECT_TRUE(contains(systemLog(), "HwTest: Hardware: Detected system as controller.\n"));
   EXPECT_EQ(hardware_is_station(), 0); // the role file is written by the start-up program, not here
}

TEST_F(BoardDetection, PiZero2WithForceFileAndCsiCamera)
{
   board.revision(simboard::kPiZero2)
      .forceVehicle()
      .camera(Camera::Csi)
      .nic({"wlan0", "rtl88xxau", "00:c0:ca:ab:cd:ef", "1-1.3", 0, simboard::kBands58});
   EXPECT_EQ(hardware_detectBoardType(), 3);
   EXPECT_EQ(Board::read("config/wifi.txt"), "0\n");
   EXPECT_EQ(hardware_detectSystemType(), 1);
   EXPECT_EQ(hardware_getCameraType(), 0);
   EXPECT_EQ(hardware_hasCamera(), 1);
   // CSI is type 0, so none of the three type checks may claim it; one sum covers them all.
   EXPECT_EQ(hardware_isCameraVeye() + hardware_isCameraVeye307() + hardware_isCameraHDMI(), 0);
   EXPECT_EQ(Board::read("config/system_type.txt"), "1 1 0\n");
   EXPECT_EQ(board.calls("vcgencmd"), std::vector<std::string>{"vcgencmd get_camera"});
   std::string log = systemLog();
   EXPECT_TRUE(
      contains(log, "HwTest: Hardware: Detected file /boot/forcevehicle to force start as vehicle or relay.\n"));
   EXPECT_TRUE(contains(log, "HwTest: Camera detection response string: supported=1 detected=1\n"));
   EXPECT_TRUE(contains(log, "HwTest: Hardware: CSI Camera detected.\n"));
   EXPECT_TRUE(contains(log, "HwTest: Hardware: Detected system as vehicle/relay with camera.\n"));
   // Its one adapter is found as well.
   ASSERT_EQ(hardware_get_nics_count(), 1);
   // The adapter was set up on port "1-1.3", and the list reports it under the short name "B".
   EXPECT_STREQ(hardware_get_nic_info(0)->szUSBPort, "B");
}

TEST_F(BoardDetection, VeyeCamerasByDeviceId)
{
   struct Case
   {
      const char* name;
      const char* answer;
      int type;
      const char* configDir;
      const char* idLog;
   };
   // The id in the script's answer decides the type: 0x33 gives 4, 0x06 gives 5, and an answer
   // without an id falls back to 4. The type then picks the configuration directory. The "\r\n"
   // case also checks that the carriage return does not end up in the logged id.
   const Case cases[] = {
      {"VEYE 307", "w: 0x3b\ndevice id is 0x33\n", 4, "/usr/local/share/veye-raspberrypi/307", "33"},
      {"VEYE 327", "device id is 0x06\r\n", 5, "/usr/local/share/veye-raspberrypi", "06"},
      {"no answer", "i2c: no ack\n", 4, "/usr/local/share/veye-raspberrypi/307", nullptr},
   };
   for ( const Case& c : cases )
   {
      SCOPED_TRACE(c.name);
      // Each detection runs fresh: drop what this process learnt (the file and the cache).
      board.camera(Camera::Veye).scenario({"veye-scripts", c.answer});
      board.clearCalls();
      std::filesystem::remove(Board::home() + "/config/system_type.txt");
      // The log must go too, or the "no answer" round would find the ids logged by the earlier
      // rounds and fail.
      std::filesystem::remove(Board::home() + "/logs/log_system.txt");
      hardware_recheckCameraType();
      EXPECT_EQ(hardware_getCameraType(), c.type);
      EXPECT_EQ(hardware_isCameraVeye(), 1);
      EXPECT_EQ(hardware_isCameraVeye307(), c.type == 4 ? 1 : 0);
      EXPECT_EQ(hardware_isVehicleDetected(), 1);
      EXPECT_EQ(Board::read("config/system_type.txt"), "1 1 " + std::to_string(c.type) + "\n");
      EXPECT_EQ(board.calls("camera_i2c_config"),
                std::vector<std::string>{std::string("camera_i2c_config ") + c.configDir});
      // A camera found on I2C settles the matter, so the CSI query is not run at all.
      EXPECT_EQ(board.calls("vcgencmd").size(), 0u);
      std::string log = systemLog();
      EXPECT_TRUE(contains(log, "HwTest: Hardware: Veye Camera detected.\n")) << log;
      if ( c.idLog )
         EXPECT_TRUE(contains(log, std::string("HwTest: Found veye camera device id: ") + c.idLog + "\n")) << log;
      else
         EXPECT_FALSE(contains(log, "Found veye camera device id"));
   }
}

TEST_F(BoardDetection, VeyeWithoutVendorScriptsStays307)
{
   board.camera(Camera::Veye);
   EXPECT_EQ(hardware_detectSystemType(), 1);
   EXPECT_EQ(hardware_getCameraType(), 4);
   EXPECT_EQ(Board::read("config/system_type.txt"), "1 1 4\n");
}

TEST_F(BoardDetection, HdmiBridgeAt0x0F)
{
   board.camera(Camera::Hdmi);
   EXPECT_EQ(hardware_detectSystemType(), 1);
   EXPECT_EQ(hardware_getCameraType(), 7);
   EXPECT_EQ(hardware_isCameraHDMI(), 1);
   EXPECT_EQ(hardware_isCameraVeye(), 0);
   EXPECT_EQ(hardware_get_i2c_device_bus_number(0x0F), 0);
   EXPECT_TRUE(contains(systemLog(), "HwTest: Hardware: HDMI Camera detected.\n"));
   EXPECT_EQ(board.calls("vcgencmd").size(), 0u);
}

TEST_F(BoardDetection, RecheckFindsACameraPluggedInLater)
{
   // The stored line makes the process start as a vehicle with no camera, without a detection.
   Board::write("config/system_type.txt", "1 0 128\n");
   EXPECT_EQ(hardware_getCameraType(), 128);
   board.i2c(0);
   hardware_enumerate_i2c_busses(); // nothing on I2C yet
   board.camera(Camera::Hdmi);
   // Returns 1 because the type went from 128 to 7; the second call below finds 7 again and
   // returns 0. The empty bus scan made earlier must not hide the new device.
   EXPECT_EQ(hardware_recheckCameraType(), 1);
   EXPECT_EQ(hardware_getCameraType(), 7);
   EXPECT_EQ(Board::read("config/system_type.txt"), "1 1 7\n");
   EXPECT_EQ(hardware_recheckCameraType(), 0);
   EXPECT_TRUE(contains(systemLog(), "HwTest: Found I2C Camera Device on bus i2c-0 at address 0x0F\n"));
}

TEST_F(BoardDetection, StoredSystemTypeIsLoadedByLaterProcesses)
{
   Board::write("config/system_type.txt", "1 1 5\n");
   EXPECT_EQ(hardware_isVehicleDetected(), 1);
   EXPECT_EQ(hardware_getCameraType(), 5);
   EXPECT_EQ(hardware_isCameraVeye(), 1);
   EXPECT_EQ(hardware_isCameraVeye307(), 0);
   // Four getters were called but the file was loaded once, so a good load is kept.
   EXPECT_EQ(count(systemLog(), "Hardware: Loading system type config..."), 1);
   EXPECT_TRUE(contains(systemLog(), "HwTest: Hardware: System Type: [vehicle], has camera: yes, camera type: 5\n"));
   EXPECT_EQ(board.calls().size(), 0u); // no detection, no tools
}

TEST_F(BoardDetection, DamagedOrMissingSystemTypeFileGivesControllerEveryTime)
{
   // Two fields instead of three make the whole line invalid; the leading "1 1" is not used, and
   // the defaults 0, 0 and 128 apply.
   Board::write("config/system_type.txt", "1 1\n");
   EXPECT_EQ(hardware_isVehicleDetected(), 0);
   EXPECT_EQ(hardware_hasCamera(), 0);
   EXPECT_EQ(hardware_getCameraType(), 128);
   std::string log = systemLog();
   // Three getters give three failures: a failed load is not kept, so each call tries the file
   // again.
   EXPECT_EQ(count(log, "HwTest: Hardware: Failed to load system type config, invalid config file.\n"), 3) << log;
   EXPECT_TRUE(contains(log, "HwTest: Hardware: System Type: [controller], has camera: no, camera type: 128\n"));

   std::filesystem::remove(Board::home() + "/config/system_type.txt");
   EXPECT_EQ(hardware_isCameraHDMI(), 0);
   // A missing file has its own message. The full stop after "config" keeps this check from
   // matching the "invalid config file" lines already in the log.
   EXPECT_TRUE(contains(systemLog(), "HwTest: Hardware: Failed to load system type config.\n"));
}

TEST_F(BoardDetection, StationFromTheRoleFile)
{
   // The whole word must match, with one trailing newline allowed: "STATIONS" is refused although
   // it begins with "STATION".
   struct
   {
      const char* text;
      int station;
   } cases[] = {
      {"STATION", 1}, {"STATION\n", 1}, {"VEHICLE", 0}, {"STATIONS", 0}, {"", 0},
   };
   for ( const auto& c : cases )
   {
      // The file is rewritten in the same process and the answer follows it from 1 to 0, so the
      // role is read anew on each call.
      Board::write("tmp/zarn/config_systype.txt", c.text);
      EXPECT_EQ(hardware_is_station(), c.station) << c.text;
   }
   // Checked before the file is removed, so the soft error comes from one of the contents above
   // and not from a missing file.
   EXPECT_TRUE(
      contains(softErrors(), "SOFT_ERROR: Failed to read system type from file: tmp/zarn/config_systype.txt\n"));
   std::filesystem::remove(Board::home() + "/tmp/zarn/config_systype.txt");
   EXPECT_EQ(hardware_is_station(), 0);
}
