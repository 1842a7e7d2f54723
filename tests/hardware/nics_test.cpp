// Radio interface discovery, the NIC info file and the list queries on the simulated board.
#include <zarn/base.h>
#include <zarn/hardware.h>
#include "hw_board_fixture.h"

#include <cstring>
#include <functional>
#include <utility>
#include <string>
#include <vector>

using hwtest::contains;
using hwtest::count;
using simboard::Board;

namespace {

// Relative to the board's home folder: the Board helpers take it as it stands, while direct
// filesystem calls must put Board::home() in front.
const char* kNicsFile = "config/current_nics.cfg";

// Lists the names in list order. The count query enumerates first if that has not happened yet, so
// calling this can itself start a discovery or a file load.
std::vector<std::string> names()
{
   std::vector<std::string> out;
   for ( int i = 0; i < hardware_get_nics_count(); i++ )
      out.push_back(hardware_get_nic_name(i));
   return out;
}

uint32_t crcOf(const std::string& bytes, size_t length)
{
   return base_compute_crc32(reinterpret_cast<const u8*>(bytes.data()), (int)length);
}

// A NIC info file image: count, records, CRC-32 of both.
std::string nicsImage(const std::vector<hw_nic_info_t>& recs, int32_t countWord)
{
   // The count word is a separate argument and not recs.size(), so a test can write a count that
   // does not match the records, such as -1 with none. Records are copied as raw memory, in the
   // same layout the program saves.
   std::string img(reinterpret_cast<const char*>(&countWord), 4);
   for ( const auto& r : recs )
      img.append(reinterpret_cast<const char*>(&r), sizeof(r));
   // Computed before it is appended, so the checksum covers the count and the records but not
   // itself.
   uint32_t crc = crcOf(img, img.size());
   img.append(reinterpret_cast<const char*>(&crc), 4);
   return img;
}

// Runs a fresh enumeration in this process, as the next program of the boot would.
int enumerateAgain(Board& b)
{
   // Without the reset the enumeration would count as done. The recorded calls and both logs are
   // removed so that later checks see this run only. The NIC info file stays, because it is the
   // input under test.
   hardware_reset_nic_enumerated_flag();
   b.clearCalls();
   std::filesystem::remove(Board::home() + "/logs/log_system.txt");
   std::filesystem::remove(Board::home() + "/logs/log_errors_soft.txt");
   return hardware_enumerate_nics();
}

class Nics : public hwtest::OnBoard
{
protected:
   // A Pi 4 with an rtl88xxau adapter on 1-1.3 and an rtl8812au one behind a hub at 1-1.1.2.
   void pi4TwoAdapters()
   {
      // wlan0 is added first but sits on the port that sorts last, so the list order differs from
      // the order of discovery. The fields are name, driver, MAC, USB path, phy index and bands.
      board.revision(simboard::kPi4B)
         .nic({"wlan0", "rtl8812au", "00:c0:ca:11:22:33", "1-1.1.2", 0, simboard::kBands24})
         .nic({"wlan1", "rtl88xxau", "00:c0:ca:ab:cd:ef", "1-1.3", 1, simboard::kBands58});
   }
};

} // namespace

TEST_F(Nics, Pi4TwoAdaptersSortedByUsbPortAndSaved)
{
   pi4TwoAdapters();
   ASSERT_EQ(hardware_enumerate_nics(), 1);
   // The path 1-1.3 gives label "B" and 1-1.1.2 gives "S2", so wlan1 comes before wlan0.
   ASSERT_EQ(names(), (std::vector<std::string>{"wlan1", "wlan0"}));

   const hw_nic_info_t* b = hardware_get_nic_info(0);
   EXPECT_STREQ(b->szUSBPort, "B");
   EXPECT_STREQ(b->szMAC, "00C0CAABCDEF");
   EXPECT_STREQ(b->szDriver, "rtl88xxau");
   EXPECT_STREQ(b->szDescription, "Realtek");
   EXPECT_EQ(b->typeAndDriver, 0x0403);
   EXPECT_EQ(b->isSupported, 1);
   EXPECT_EQ(b->isPresent, 1);
   EXPECT_EQ(b->phyIndex, 1);
   // Bit 2 is the 2.4 GHz band and bit 8 the 5.8 GHz band, as the "supported bands" log lines
   // below show. wlan0 has only the first.
   EXPECT_EQ(b->supportedBands, 2 | 8);
   // -1 marks a descriptor that is not open. 0 would not do, as it is a valid descriptor.
   EXPECT_EQ(b->writeSocket, -1);
   EXPECT_EQ(b->captureSelectableFd, -1);
   const hw_nic_info_t* s2 = hardware_get_nic_info(1);
   EXPECT_STREQ(s2->szUSBPort, "S2");
   EXPECT_STREQ(s2->szMAC, "00C0CA112233");
   EXPECT_EQ(s2->typeAndDriver, 0x0503);
   EXPECT_EQ(s2->phyIndex, 0);
   EXPECT_EQ(s2->supportedBands, 2);

   // The file: count, the records in list order, CRC-32 over both.
   std::string file = Board::read(kNicsFile);
   ASSERT_EQ(file.size(), 4 + 2 * sizeof(hw_nic_info_t) + 4);
   // The expected image is rebuilt from the records in memory, so the saved bytes must match them
   // exactly, in sorted order.
   EXPECT_EQ(file, nicsImage({*b, *s2}, 2));

   std::string log = systemLog();
   for (
      const char* line :
      {"HwTest: HW Enumerate: no exisintg NIC HW Info file. Enumerating HW from scratch.\n",
       "HwTest: Driver for wlan1: rtl88xxau\n", "HwTest: Found MAC address 00:c0:ca:ab:cd:ef for wlan1\n",
       "HwTest: phy string: [phy#1], length: 5\n",
       "HwTest: Found USB port mapping to wlan0: /sys/bus/usb/devices/1-1.1.2:1.0/net/wlan0/ifindex.\n",
       "HwTest: Found USB port mapping to wlan1: /sys/bus/usb/devices/1-1.3:1.0/net/wlan1/ifindex.\n",
       "HwTest: Total: 2 NICs found:\n",
       "HwTest: * Radio interface: wlan1, MAC: 00C0CAABCDEF, phy#1, is supported: 1, USB port: B, cur. freq: 0 Mhz;\n",
       "HwTest:    Name: Realtek, driver: rtl88xxau, supported bands: 2.4Ghz 5.8Ghz \n",
       "HwTest:    Name: Realtek, driver: rtl8812au, supported bands: 2.4Ghz \n", "HwTest: Saved NIC HW Info file.\n"} )
      EXPECT_TRUE(contains(log, line)) << line << log;
   EXPECT_EQ(softErrors(), "");

   // The exact discovery lines of one interface.
   for ( const char* cmd : {"iw dev wlan1 info", "iw dev", "iw phy1 info"} )
      EXPECT_TRUE(contains(log, std::string("Executing command: ") + cmd)) << cmd;
   EXPECT_TRUE(contains(
      log, "Executing command: cat /sys/class/net/wlan1/device/uevent | nice grep DRIVER | sed 's/DRIVER=//'\n"));
   EXPECT_TRUE(contains(log, "Executing command: iw dev | grep -B 1 wlan1\n"));
   // Bands are found by searching the phy's listing for one frequency per band. The phy1 in the
   // command comes from the index parsed out of "phy#1", so a wrong index would ask about another
   // adapter.
   EXPECT_TRUE(contains(log, "Executing command: iw phy1 info | grep 2377\n"));
   EXPECT_TRUE(contains(log, "Executing command: iw phy1 info | grep 5745\n"));
}

TEST_F(Nics, LaterProgramsLoadTheSameListFromTheFile)
{
   pi4TwoAdapters();
   ASSERT_EQ(hardware_enumerate_nics(), 1);
   hw_nic_info_t* rec = hardware_get_nic_info(0);
   // These five values are set before the save and must come back from the file. The ones set
   // after the save exist only in memory and must be gone after the reload.
   rec->currentFrequency = 5745;
   rec->frequencySwitchFailed = 1;
   rec->lastFailedFrequency = 2377;
   rec->reserved = 0x1234;
   rec->rxSignalDbm = -60;
   hardware_save_nics();
   rec->openedForRead = 1;
   rec->writeSocket = 7;
   rec->captureSelectableFd = 9;
   int handle = 0;
   // The record holds a small number for the handle, not the pointer; the getter turns the number
   // back into the pointer. The number 0 means no handle.
   hardware_nic_set_capture_handle(rec, &handle);
   EXPECT_EQ(rec->captureHandle, 1u);
   EXPECT_EQ(hardware_nic_get_capture_handle(rec), &handle);
   // A copy is needed because rec points into the live list, which the next enumeration fills
   // again.
   hw_nic_info_t saved = *rec;

   ASSERT_EQ(enumerateAgain(board), 1);
   // No iw call means that the list came from the file.
   EXPECT_EQ(board.calls("iw").size(), 0u); // no discovery
   std::string log = systemLog();
   EXPECT_TRUE(contains(log, "HwTest: HW Enumerate: has NIC HW Info file. Using it.\n"));
   EXPECT_TRUE(contains(log, "HwTest: Loaded NIC HW Info file.\n"));
   EXPECT_TRUE(contains(log, "HwTest: Total: 2 NICs read:\n"));
   EXPECT_TRUE(contains(log, "HwTest: * Radio interface: wlan1, MAC: 00C0CAABCDEF, phy#1, is supported: 1, USB port: "
                             "B, cur. freq: 5745 Mhz;\n"));
   ASSERT_EQ(names(), (std::vector<std::string>{"wlan1", "wlan0"}));
   // Stored values come back; run-time state is reset.
   EXPECT_EQ(rec->currentFrequency, 5745);
   EXPECT_EQ(rec->frequencySwitchFailed, 1);
   EXPECT_EQ(rec->lastFailedFrequency, 2377);
   EXPECT_EQ(rec->reserved, 0x1234);
   EXPECT_EQ(rec->rxSignalDbm, -60);
   EXPECT_EQ(rec->openedForRead, 0);
   EXPECT_EQ(rec->writeSocket, -1);
   EXPECT_EQ(rec->captureSelectableFd, -1);
   EXPECT_EQ(rec->captureHandle, 0u);
   EXPECT_EQ(hardware_nic_get_capture_handle(rec), nullptr);
   // Compares 156 bytes starting at the name. The run-time fields changed above now differ from
   // the copy, so they have to lie outside that stretch.
   EXPECT_EQ(0, memcmp(rec->szName, saved.szName, 184 - 28));

   // A capture handle is never stored.
   hardware_nic_set_capture_handle(rec, &handle);
   // The record carries a handle at this moment, yet the file must hold 0: a handle belongs to the
   // process that opened it and means nothing to the next one.
   hardware_save_nics();
   hw_nic_info_t stored;
   // Skips the 4-byte count to reach the first record. The temporary string lives until the end of
   // this statement, so the bytes must be copied here and no pointer kept.
   memcpy(&stored, Board::read(kNicsFile).data() + 4, sizeof(stored));
   EXPECT_EQ(stored.captureHandle, 0u);
}

TEST_F(Nics, FrequenciesOnlyFromAnotherProcess)
{
   pi4TwoAdapters();
   ASSERT_EQ(hardware_enumerate_nics(), 1);
   hardware_get_nic_info(0)->currentFrequency = 5745;
   hardware_get_nic_info(1)->currentFrequency = 2412;
   hardware_save_nics();
   // Clearing the frequencies in memory makes sure that the values checked below come from the
   // file. The socket is set after the save, so a full reload would overwrite it.
   hardware_get_nic_info(0)->currentFrequency = 0;
   hardware_get_nic_info(1)->currentFrequency = 0;
   hardware_get_nic_info(1)->writeSocket = 5;

   EXPECT_EQ(hardware_load_nics_frequencies(), 1);
   EXPECT_EQ(hardware_get_nic_info(0)->currentFrequency, 5745);
   EXPECT_EQ(hardware_get_nic_info(1)->currentFrequency, 2412);
   EXPECT_EQ(hardware_get_nic_info(1)->writeSocket, 5); // nothing else changes
   std::string log = systemLog();
   EXPECT_TRUE(contains(log, "HwTest: Loading NIC HW Info file (for frequencies only)...\n"));
   EXPECT_TRUE(contains(log, "HwTest: Total: 2 NICs read, current frequencies:\n"));
   EXPECT_TRUE(contains(log, "HwTest: NIC[0] -> 5745 Mhz\n"));
   EXPECT_TRUE(contains(log, "HwTest: NIC[1] -> 2412 Mhz\n"));

   std::filesystem::remove(Board::home() + "/" + kNicsFile);
   // Without a file the call reports 0 and leaves the frequencies in memory as they were.
   EXPECT_EQ(hardware_load_nics_frequencies(), 0);
   EXPECT_TRUE(contains(systemLog(), "HwTest: No NIC HW Info file.\n"));
   EXPECT_EQ(hardware_get_nic_info(0)->currentFrequency, 5745);
}

TEST_F(Nics, UnsupportedDriverAndUnknownPortStayInTheListLast)
{
   // The path "-" gives wlan0 no USB port. Its label becomes "X", which sorts behind the other
   // labels, so wlan0 moves from first to last.
   board.nic({"wlan0", "brcmfmac", "b8:27:eb:00:00:01", "-", 0, simboard::kBands24})
      .nic({"wlan1", "rt2800usb", "00:0f:00:aa:bb:cc", "1-1.2", 1, simboard::kBands24});
   ASSERT_EQ(hardware_enumerate_nics(), 1);
   ASSERT_EQ(names(), (std::vector<std::string>{"wlan1", "wlan0"}));
   EXPECT_STREQ(hardware_get_nic_info(0)->szUSBPort, "A");
   EXPECT_STREQ(hardware_get_nic_info(0)->szDescription, "Ralink");
   const hw_nic_info_t* x = hardware_get_nic_info(1);
   EXPECT_STREQ(x->szUSBPort, "X");
   EXPECT_EQ(x->isSupported, 0);
   EXPECT_STREQ(x->szDescription, "");
   // An unsupported driver gives type 0 and an empty description, but the driver text and the MAC
   // are still stored. Despite the word "skipping" in the log, the interface keeps its place in
   // the list.
   EXPECT_EQ(x->typeAndDriver, 0);
   EXPECT_STREQ(x->szDriver, "brcmfmac");
   EXPECT_STREQ(x->szMAC, "B827EB000001");
   std::string soft = softErrors();
   EXPECT_TRUE(contains(soft, "HwTest: SOFT_ERROR: Found unsupported NIC (wlan0), driver brcmfmac, skipping.\n"))
      << soft;
   EXPECT_TRUE(contains(soft, "HwTest: SOFT_ERROR: Can't find USB port for NIC (wlan0)\n")) << soft;
   // One error for the driver and one for the missing port. The supported adapter adds none.
   EXPECT_EQ(count(soft, "SOFT_ERROR"), 2);
}

TEST_F(Nics, SevenInterfacesKeepSixAndTheFileOfSixLoads)
{
   // Ports run backwards, from 1-1.8 for wlan0 to 1-1.2 for wlan6. wlan6 would sort first as "A",
   // so its absence shows that the limit of six applies in discovery order, before the sort.
   for ( int i = 0; i < 7; i++ )
      board.nic({"wlan" + std::to_string(i), "rtl88xxau", "00:c0:ca:00:00:0" + std::to_string(i),
                 "1-1." + std::to_string(8 - i), i, simboard::kBands58});
   ASSERT_EQ(hardware_enumerate_nics(), 1);
   // wlan6 is not listed; the others sort by port: 1-1.3 (wlan5, "B") ... 1-1.8 (wlan0, "G").
   EXPECT_EQ(names(), (std::vector<std::string>{"wlan5", "wlan4", "wlan3", "wlan2", "wlan1", "wlan0"}));
   EXPECT_STREQ(hardware_get_nic_info(5)->szUSBPort, "G");
   EXPECT_EQ(Board::read(kNicsFile).size(), 4 + 6 * sizeof(hw_nic_info_t) + 4);
   EXPECT_FALSE(contains(systemLog(), "wlan6"));

   // A board with six adapters must be able to load its own file.
   ASSERT_EQ(enumerateAgain(board), 1);
   EXPECT_TRUE(contains(systemLog(), "HwTest: Total: 6 NICs read:\n"));
   // The right count alone could also come from a new discovery. The lack of iw calls shows that
   // the file was accepted.
   EXPECT_EQ(board.calls("iw").size(), 0u);
   EXPECT_EQ(hardware_get_nics_count(), 6);
}

TEST_F(Nics, DamagedFilesAreRebuiltByDiscovery)
{
   board.nic({"wlan0", "rtl88xxau", "00:c0:ca:ab:cd:ef", "1-1.3", 0, simboard::kBands58});
   ASSERT_EQ(hardware_enumerate_nics(), 1);
   const std::string good = Board::read(kNicsFile);
   hw_nic_info_t rec;
   // Takes a valid record from the saved file, so that each altered copy below differs from it in
   // its name only.
   memcpy(&rec, good.data() + 4, sizeof(rec));
   hw_nic_info_t unsafe = rec;
   strcpy(unsafe.szName, "x;reboot");
   hw_nic_info_t unterminated = rec;
   // Leaves no zero byte in the name field, so a reader that trusted it as a C string would run on
   // into the next field.
   memset(unterminated.szName, 'w', sizeof(unterminated.szName));

   // loads tells whether the file is accepted, crcMessage whether the wrong-checksum error is
   // logged, and count how many interfaces are listed afterwards, from the file or from a new
   // discovery.
   struct Case
   {
      const char* name;
      std::string file;
      bool loads;
      bool crcMessage;
      int count;
   };
   // The count and the record data are dealt with before the checksum. A count changed from 1 to 2
   // asks for a second record that is not there, so the load fails without the checksum message.
   // Seven records are one more than the list holds. The two bad names carry a correct checksum
   // and must be refused for their content.
   const Case cases[] = {
      {"intact", good, true, false, 1},
      {"bytes after the checksum", good + "garbage", true, false, 1},
      {"empty list with a good checksum", nicsImage({}, 0), true, false, 0},
      {"flipped record byte", std::string(good).replace(40, 1, "Z"), false, true, 1},
      {"flipped count byte", std::string(good).replace(0, 1, "\x02"), false, false, 1},
      {"truncated in a record", good.substr(0, 100), false, false, 1},
      {"truncated checksum", good.substr(0, good.size() - 2), false, true, 1},
      {"no checksum", good.substr(0, good.size() - 4), false, true, 1},
      {"empty file", "", false, false, 1},
      {"seven records", nicsImage({rec, rec, rec, rec, rec, rec, rec}, 7), false, false, 1},
      {"negative count", nicsImage({}, -1), false, false, 1},
      {"unsafe stored name", nicsImage({unsafe}, 1), false, false, 1},
      {"unterminated stored name", nicsImage({unterminated}, 1), false, false, 1},
   };
   for ( const Case& c : cases )
   {
      SCOPED_TRACE(c.name);
      Board::write(kNicsFile, c.file);
      // The result is 1 in every case. An intact file with zero records also counts as success, so
      // no discovery follows although the board has an adapter.
      ASSERT_EQ(enumerateAgain(board), 1);
      EXPECT_EQ(hardware_get_nics_count(), c.count);
      std::string soft = softErrors();
      if ( c.loads )
      {
         EXPECT_EQ(soft, "");
         EXPECT_EQ(board.calls("iw").size(), 0u);
         // A file that loads is left alone: even the extra bytes after the checksum are still
         // there.
         EXPECT_EQ(Board::read(kNicsFile), c.file);
      }
      else
      {
         EXPECT_TRUE(contains(soft, "HwTest: SOFT_ERROR: Failed to read NIC HW Info file.\n")) << soft;
         // Comparing with the flag checks both ways: the message must appear for a bad checksum
         // and must be missing for the other failures.
         EXPECT_EQ(contains(soft, "HwTest: SOFT_ERROR: HIC HW Info file is corrupted. Wrong CRC.\n"), c.crcMessage)
            << soft;
         EXPECT_FALSE(board.calls("iw").empty());
         EXPECT_EQ(Board::read(kNicsFile), good); // discovery rewrote it
         EXPECT_STREQ(hardware_get_nic_name(0), "wlan0");
      }
   }
}

TEST_F(Nics, NoRadioInterfacesFound)
{
   board.eth0(true);
   // These are set up as wireless devices with a supported driver, so it is their names that keep
   // them out of the list.
   for ( const char* n : {"usb0", "intwifi0", "relay0", "wifihotspot0"} )
      board.nic({n, "rtl88xxau", "00:c0:ca:ab:cd:ef", "-", 0, simboard::kBands24});
   for ( const char* n : {"hwsim0", "docker0", "tun0"} )
      board.netdev(n);
   EXPECT_EQ(hardware_enumerate_nics(), 0);
   EXPECT_EQ(hardware_get_nics_count(), 0); // the flag stays clear: this query tries again
   // One error from the explicit call and one from the count query, which enumerated again because
   // the first run found nothing.
   EXPECT_EQ(count(errors(), "HwTest: ERROR: No network cards found!\n"), 2) << errors();
   EXPECT_EQ(count(systemLog(), "HwTest: Enumerating NICs\n"), 2);
   // An empty result is not saved; a stored empty list would load as valid and stop later programs
   // from searching.
   EXPECT_FALSE(Board::exists(kNicsFile));
   EXPECT_EQ(hardware_get_nic_info(0), nullptr);
}

// A radio interface is one the kernel says is wireless (phy80211): network interfaces without a
// wireless device never join the list (they would take a radio index and fail every frequency
// switch), and a radio whose name contains "lo" is not taken for the loopback.
TEST_F(Nics, OnlyWirelessDevicesAreRadios)
{
   // netdev adds interfaces without a wireless device, nic adds radios. Both lo0 and wlo1 contain
   // "lo", but only the radio may be listed.
   board.netdev("docker0").netdev("hwsim0").netdev("ppp0").netdev("lo0");
   board.nic({"wlan0", "rtl88xxau", "00:c0:ca:00:00:01", "1-1.3", 0, simboard::kBands58})
      .nic({"wlo1", "rtl8812au", "00:c0:ca:00:00:02", "1-1.4", 1, simboard::kBands24});
   ASSERT_EQ(hardware_enumerate_nics(), 1);
   EXPECT_EQ(names(), (std::vector<std::string>{"wlan0", "wlo1"}));
   EXPECT_STREQ(hardware_get_nic_info(1)->szMAC, "00C0CA000002");
   std::string log = systemLog();
   for ( const char* n : {"docker0", "hwsim0", "ppp0", "lo0"} )
   {
      EXPECT_TRUE(contains(log, std::string("Skipping network interface ") + n + ": not a wireless device.\n")) << n;
      // The skipped names must not appear in a command either: the decision is made before any
      // tool is asked about them.
      for ( const auto& call : board.calls() )
         EXPECT_FALSE(contains(call, n)) << call;
   }
   EXPECT_EQ(hardware_get_nic_index_by_name("hwsim0"), -1);
}

TEST_F(Nics, NamesOutsideTheSafeSetNeverReachAShellLine)
{
   // The blank ends the first name when the interfaces are listed, which is why the message below
   // shows "wl;touch" and not the full name.
   board.nic({"wl;touch pwned", "rtl88xxau", "00:c0:ca:00:00:01", "1-1.2", 0, simboard::kBands24})
      .nic({"wl$(id)", "rtl88xxau", "00:c0:ca:00:00:02", "1-1.4", 1, simboard::kBands24})
      .nic({"wlan0", "rtl88xxau", "00:c0:ca:00:00:03", "1-1.3", 2, simboard::kBands58});
   ASSERT_EQ(hardware_enumerate_nics(), 1);
   EXPECT_EQ(names(), std::vector<std::string>{"wlan0"});
   std::string soft = softErrors();
   EXPECT_TRUE(contains(soft, "SOFT_ERROR: Skipping radio interface with unsafe name [wl$(id)].\n")) << soft;
   EXPECT_TRUE(contains(soft, "SOFT_ERROR: Skipping radio interface with unsafe name [wl;touch].\n")) << soft;
   for ( const auto& call : board.calls() )
      EXPECT_FALSE(contains(call, "wl;") || contains(call, "wl$")) << call;
   // If the name had reached a shell, the part after the semicolon would have run as a command and
   // created this file.
   EXPECT_FALSE(Board::exists("pwned"));
}

TEST_F(Nics, DiscoveryFallbacksWhenIwFails)
{
   // The phy indexes are 5, 6 and 7, so they cannot be confused with the list positions 0, 1 and 2
   // used as the fallback.
   for ( int i = 0; i < 3; i++ )
      board.nic({"wlan" + std::to_string(i), "rtl88xxau", "00:c0:ca:00:00:0" + std::to_string(i), "-", 5 + i,
                 simboard::kBands58});
   // Empty answers for the general listing take away the phy index of all three adapters. The
   // second one takes away the MAC of wlan2 only, so wlan1 still gets its address.
   board.answer("iw", "dev", "", 1).answer("iw", "dev wlan2 info", "", 1);
   ASSERT_EQ(hardware_enumerate_nics(), 1);
   // Equal labels keep the listing order; the phy index falls back to the list position.
   ASSERT_EQ(names(), (std::vector<std::string>{"wlan0", "wlan1", "wlan2"}));
   // The list position, not the adapter's real index 7. The band search then uses it too, as the
   // "iw phy2 info" line shows.
   EXPECT_EQ(hardware_get_nic_info(2)->phyIndex, 2);
   EXPECT_STREQ(hardware_get_nic_info(2)->szMAC, "");
   EXPECT_STREQ(hardware_get_nic_info(1)->szMAC, "00C0CA000001");
   std::string soft = softErrors();
   EXPECT_TRUE(contains(soft, "SOFT_ERROR: Failed to find physical interface index for wlan2\n")) << soft;
   EXPECT_TRUE(contains(soft, "SOFT_ERROR: Failed to find MAC address for wlan2\n")) << soft;
   EXPECT_TRUE(contains(systemLog(), "Executing command: iw phy2 info | grep 5745\n"));
}

TEST_F(Nics, QueriesOverTheList)
{
   pi4TwoAdapters();
   EXPECT_EQ(hardware_get_nics_count(), 2); // the first query enumerates
   EXPECT_EQ(hardware_get_nic_index_by_name("wlan0"), 1);
   // Names are compared whole, so a common prefix finds nothing. The port label "S" likewise does
   // not find "S2".
   EXPECT_EQ(hardware_get_nic_index_by_name("wlan"), -1);
   EXPECT_EQ(hardware_get_nic_index_by_name(""), -1);
   EXPECT_EQ(hardware_get_nic_index_by_name(nullptr), -1);
   EXPECT_EQ(hardware_get_nic_index_from_mac("00C0CA112233"), 1);
   // MACs are stored without colons and in upper case, and the query does not convert its input.
   EXPECT_EQ(hardware_get_nic_index_from_mac("00:c0:ca:11:22:33"), -1);
   EXPECT_EQ(hardware_get_nic_info_from_mac("00C0CAABCDEF"), hardware_get_nic_info(0));
   EXPECT_EQ(hardware_get_nic_info_from_mac(""), nullptr);
   EXPECT_EQ(hardware_get_nic_info_for_usb_port("B"), hardware_get_nic_info(0));
   EXPECT_EQ(hardware_get_nic_info_for_usb_port("S2"), hardware_get_nic_info(1));
   EXPECT_EQ(hardware_get_nic_info_for_usb_port("S"), nullptr);
   EXPECT_EQ(hardware_get_nic_info_for_usb_port(""), nullptr);
   EXPECT_EQ(hardware_get_nic_info(2), nullptr);
   EXPECT_EQ(hardware_get_nic_info(-1), nullptr);
   EXPECT_EQ(hardware_get_nic_name(2), nullptr);
   EXPECT_STREQ(hardware_get_nic_description(1), "Realtek");

   EXPECT_EQ(hardware_nicindex_supports_frequency(0, 5745), 1);
   EXPECT_EQ(hardware_nicindex_supports_frequency(1, 5745), 0);
   EXPECT_EQ(hardware_nicindex_supports_frequency(1, 2412), 1);
   // 2377 is refused although this adapter has the 2.4 GHz band: frequencies below the normal
   // channels belong to a band of their own.
   EXPECT_EQ(hardware_nicindex_supports_frequency(0, 2377), 0);
   EXPECT_EQ(hardware_nicindex_supports_frequency(2, 2412), 0);
   EXPECT_EQ(hardware_nic_supports_frequency(hardware_get_nic_info(0), 0), 0);
   EXPECT_EQ(hardware_nic_supports_frequency(hardware_get_nic_info(0), -1), 0);
   EXPECT_EQ(hardware_nic_supports_frequency(hardware_get_nic_info(0), 5000), 0);
   EXPECT_EQ(hardware_nic_supports_frequency(hardware_get_nic_info(0), 5805), 1);
   EXPECT_EQ(hardware_nic_supports_frequency(nullptr, 5805), 0);

   hardware_get_nic_info(1)->writeSocket = 17;
   hardware_get_nic_info(1)->openedForRead = 1;
   EXPECT_EQ(hardware_get_nic_index_from_socket(17), 1);
   EXPECT_EQ(hardware_get_nic_info_from_socket(17), hardware_get_nic_info(1));
   // NIC 0 has writeSocket -1 because nothing is open on it. The query has to refuse -1 before
   // comparing, or it would return that NIC.
   EXPECT_EQ(hardware_get_nic_index_from_socket(-1), -1);
   EXPECT_EQ(hardware_get_nic_info_from_socket(3), nullptr);
   EXPECT_EQ(hardware_get_nic_count_opened_for_read(), 1);
}

TEST_F(Nics, EveryQueryEnumeratesFirstAlsoForInputsItRefuses)
{
   pi4TwoAdapters();
   // Each entry pairs a label for the failure message with a call whose input is refused. The
   // refusal must come after the enumeration, not before it.
   const std::vector<std::pair<const char*, std::function<void()>>> queries = {
      {"index by null name", [] { EXPECT_EQ(hardware_get_nic_index_by_name(nullptr), -1); }},
      {"index by empty MAC", [] { EXPECT_EQ(hardware_get_nic_index_from_mac(""), -1); }},
      {"info by null MAC", [] { EXPECT_EQ(hardware_get_nic_info_from_mac(nullptr), nullptr); }},
      {"index by socket -1", [] { EXPECT_EQ(hardware_get_nic_index_from_socket(-1), -1); }},
      {"info by socket -1", [] { EXPECT_EQ(hardware_get_nic_info_from_socket(-1), nullptr); }},
      {"empty USB port", [] { EXPECT_EQ(hardware_get_nic_info_for_usb_port(""), nullptr); }},
      {"null record, frequency 0", [] { EXPECT_EQ(hardware_nic_supports_frequency(nullptr, 0), 0); }},
   };
   for ( const auto& q : queries )
   {
      SCOPED_TRACE(q.first);
      hardware_reset_nic_enumerated_flag();
      // With the flag reset and the file gone, only a new discovery can bring the file back, so
      // its presence after the query proves that the query enumerated.
      std::filesystem::remove(Board::home() + "/" + kNicsFile);
      q.second();
      EXPECT_TRUE(Board::exists(kNicsFile));
      hardware_reset_nic_enumerated_flag(); // the list is in memory either way; only the file tells
      EXPECT_EQ(names(), (std::vector<std::string>{"wlan1", "wlan0"}));
   }
}

TEST_F(Nics, BasicRadioInfoFromTheDriverOptionFiles)
{
   uint8_t out[4] = {0xAA, 1, 2, 3};
   // Missing option files still count as success. Byte 0 belongs to the caller and stays 0xAA
   // throughout; bytes 1 to 3 take the tx power, the slot time and thresh62.
   EXPECT_EQ(hardware_get_basic_radio_info(out), 1); // no option files: nothing changes
   EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0xAA, 1, 2, 3}));

   board.scenario({"modprobe-conf", "ath9k_hw.conf", "options ath9k_hw txpower=30 slottime=9 thresh62=28\n"})
      .scenario({"modprobe-conf", "rtl88XXau.conf", "options 88XXau rtw_tx_pwr_idx_override=40\n"});
   EXPECT_EQ(hardware_get_basic_radio_info(out), 1);
   // The three values come from the ath9k_hw file. The 40 in the rtl88XXau file is not copied into
   // any of these bytes.
   EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0xAA, 30, 9, 28}));
   std::string log = systemLog();
   EXPECT_TRUE(contains(log, "HwTest: Hardware: Read Atheros radio configuration ok.\n"));
   EXPECT_TRUE(contains(log, "HwTest: Hardware: Read rtl88XXau radio configuration ok.\n"));
   EXPECT_FALSE(contains(log, "rtl8812au radio configuration ok"));
   EXPECT_TRUE(contains(log, "HwTest: Hardware: parsed radio config: tx power: 30, slot time: 9, thresh62: 28\n"));

   // A key without a number gives 0, a missing key leaves its byte, values are cut to 8 bits.
   board.scenario({"modprobe-conf", "ath9k_hw.conf", "options ath9k_hw txpower=x slottime=300\n"});
   EXPECT_EQ(hardware_get_basic_radio_info(out), 1);
   // "txpower=x" gives 0, 300 is cut to 44, and thresh62 is absent, so the 28 from the earlier
   // read remains.
   EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0xAA, 0, 300 & 0xFF, 28}));

   // Only the first 1023 bytes of a long file are read.
   board.scenario({"modprobe-conf", "ath9k_hw.conf", std::string(1100, '#') + " txpower=5 slottime=5 thresh62=5\n"});
   // 1100 filler characters push the keys past the part that is read, so none is found and all the
   // bytes keep their values.
   EXPECT_EQ(hardware_get_basic_radio_info(out), 1);
   EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0xAA, 0, 300 & 0xFF, 28}));

   // Only a null output makes the call fail; missing or unusable option files do not.
   EXPECT_EQ(hardware_get_basic_radio_info(nullptr), 0);
   EXPECT_TRUE(
      contains(softErrors(), "SOFT_ERROR: Hardware: invalid output parameter for telemetry radio structure\n"));
}
