// Serial port detection on the simulated board: /dev/ttyUSBn nodes, the by-id listing that
// names the adapter chip, and lsusb; merged with the stored history of adapters.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include <zarn/ctrl_settings.h>
#include "simboard.h"

using simboard::Board;

namespace {

class SerialPorts : public ::testing::Test
{
protected:
   void SetUp() override
   {
      ASSERT_EQ(0, ::system("mkdir -p config logs /dev/serial/by-id"));
      get_ControllerSettings(); // no settings file: the defaults
   }
   // A USB serial adapter at /dev/ttyUSBn; byId names its entry in /dev/serial/by-id (empty: none).
   void adapter(int n, const std::string& byId)
   {
      std::string dev = "/dev/ttyUSB" + std::to_string(n);
      Board::write(dev, "");
      if ( !byId.empty() )
      {
         ASSERT_EQ(::symlink(("../../ttyUSB" + std::to_string(n)).c_str(), ("/dev/serial/by-id/" + byId).c_str()), 0);
      }
   }
   Board board;
};

TEST_F(SerialPorts, DetectsAdaptersAndTheirChips)
{
   adapter(0, "usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_0001-if00-port0");
   adapter(1, "usb-Prolific_HL-340_USB-Serial-if00-port0");
   adapter(3, "");
   adapter(4, "");
   // lsusb shows a CH340 chip; ttyUSB0 is known as a CP2102 from its by-id name and stays supported.
   Board::write(Board::runDir() + "/data/lsusb",
                "Bus 001 Device 007: ID 1a86:7523 QinHeng Electronics CH340 Serial USB adapter\n");
   populate_ControllerSerialPorts();

   t_ControllerSettings* p = get_ControllerSettings();
   ASSERT_EQ(p->serialPortsCount, 5);
   const struct
   {
      const char* path;
      int supported;
      const char* shortName;
   } expected[] = {{"/dev/serial0", 1, "0"},
                   {"/dev/ttyUSB0", 1, "USB-0"},
                   {"/dev/ttyUSB1", 0, "USB-1"},
                   {"/dev/ttyUSB3", 0, "USB-3"},
                   {"/dev/ttyUSB4", 0, "USB-4"}};
   for ( int i = 0; i < 5; i++ )
   {
      t_ControllerSerialPortInfo* info = get_ControllerSerialPortInfo(i);
      ASSERT_NE(info, nullptr);
      EXPECT_STREQ(info->szPortName, expected[i].path);
      EXPECT_EQ(info->supported, expected[i].supported) << expected[i].path;
      EXPECT_EQ(info->baudRate, 57600);
      EXPECT_EQ(info->usage, 0);
      EXPECT_STREQ(get_ControllerSerialPortName(i), expected[i].shortName);
   }
   EXPECT_EQ(get_ControllerSerialPortInfo(5), nullptr);
   EXPECT_EQ(get_ControllerSerialPortInfo(-1), nullptr);
   EXPECT_STREQ(get_ControllerSerialPortName(-1), "");
   EXPECT_STREQ(get_ControllerSerialPortName(5), "");
   // Every new port went into the history.
   ASSERT_EQ(p->serialPortsHistoryCount, 5);
   EXPECT_STREQ(p->serialPortsHistory[2].szPortName, "/dev/ttyUSB1");
}

TEST_F(SerialPorts, WithoutChipHintsAnAdapterStaysSupported)
{
   adapter(2, "");
   populate_ControllerSerialPorts();
   t_ControllerSerialPortInfo* info = get_ControllerSerialPortInfo(1);
   ASSERT_NE(info, nullptr);
   EXPECT_STREQ(info->szPortName, "/dev/ttyUSB2");
   EXPECT_EQ(info->supported, 1);
}

TEST_F(SerialPorts, KnownAdapterTakesSpeedAndUseFromHistory)
{
   t_ControllerSettings* p = get_ControllerSettings();
   p->serialPortsHistoryCount = 2;
   p->serialPortsHistory[0] = {"/dev/ttyUSB5", 115200, 3, 0};
   p->serialPortsHistory[1] = {"/dev/serial0", 9600, 1, 1};
   adapter(5, "usb-Silicon_Labs_CP2102-if00-port0");
   adapter(6, "usb-Silicon_Labs_CP2102-if00-port1");
   populate_ControllerSerialPorts();
   ASSERT_EQ(p->serialPortsCount, 3);
   EXPECT_EQ(p->serialPorts[0].baudRate, 9600);
   EXPECT_EQ(p->serialPorts[0].usage, 1);
   EXPECT_STREQ(p->serialPorts[1].szPortName, "/dev/ttyUSB5");
   EXPECT_EQ(p->serialPorts[1].baudRate, 115200);
   EXPECT_EQ(p->serialPorts[1].usage, 3);
   EXPECT_EQ(p->serialPorts[1].supported, 1); // detected now, not taken from the history
   EXPECT_EQ(p->serialPorts[2].baudRate, 57600);
   ASSERT_EQ(p->serialPortsHistoryCount, 3);
   EXPECT_STREQ(p->serialPortsHistory[2].szPortName, "/dev/ttyUSB6");

   // A changed speed goes back into the history when the settings are saved.
   p->serialPorts[2].baudRate = 38400;
   ASSERT_EQ(save_ControllerSettings(), 1);
   EXPECT_EQ(p->serialPortsHistory[2].baudRate, 38400);
   reset_ControllerSettings();
   ASSERT_EQ(load_ControllerSettings(), 1);
   EXPECT_EQ(p->serialPortsHistory[2].baudRate, 38400);
   EXPECT_EQ(p->serialPorts[2].baudRate, 38400);
}

TEST_F(SerialPorts, TableHoldsTenPortsAndTheHistoryTen)
{
   for ( int n = 0; n < 10; n++ )
      adapter(n, "");
   populate_ControllerSerialPorts();
   t_ControllerSettings* p = get_ControllerSettings();
   EXPECT_EQ(p->serialPortsCount, 10); // /dev/serial0 and ttyUSB0..8
   EXPECT_STREQ(p->serialPorts[9].szPortName, "/dev/ttyUSB8");
   EXPECT_EQ(p->serialPortsHistoryCount, 10);
}

} // namespace
