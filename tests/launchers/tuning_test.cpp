// Radio tuning on the simulated board: frequency switching of one or all interfaces with the
// outcome kept in the interface records, and the legacy bit rate on every interface.
#include "launchers_fixture.h"

#include <zarn/hardware.h>
#include <zarn/launchers.h>

using launchtest::contains;
using launchtest::Lines;
using simboard::Board;

namespace {

// wlan0 only on 2.4 GHz, wlan1 also on 5.8 GHz.
class Tuning : public launchtest::OnBoard
{
protected:
   // Any ASSERT that fails here ends the test before its body runs, so the bodies can use both
   // indexes unchecked.
   void SetUp() override
   {
      OnBoard::SetUp();
      board.nic({"wlan0", "rtl8812au", "00:c0:ca:11:22:33", "1-1.2", 0, simboard::kBands24})
         .nic({"wlan1", "rtl88xxau", "00:c0:ca:ab:cd:ef", "1-1.3", 1, simboard::kBands58});
      ASSERT_EQ(hardware_get_nics_count(), 2);
      // Looked up by name, so the tests don't depend on the order in which the two adapters are
      // listed.
      i24 = hardware_get_nic_index_by_name("wlan0");
      i58 = hardware_get_nic_index_by_name("wlan1");
      ASSERT_GE(i24, 0);
      ASSERT_GE(i58, 0);
      // Tests compare log.front() and whole command lists, so whatever the set-up itself logged or
      // ran has to be dropped first.
      clearLog();
      board.clearCalls();
   }
   // Hands out the live record rather than a copy: a test can write to it to stage a state, such
   // as a different current frequency.
   static hw_nic_info_t* nic(int i) { return hardware_get_nic_info(i); }
   // Keeps the simulated iw calls that set a frequency, in call order; other iw calls don't
   // disturb the comparison.
   std::vector<std::string> freqCalls() const
   {
      Lines out;
      for ( const auto& c : board.calls("iw") )
         if ( contains(c, " set freq ") )
            out.push_back(c);
      return out;
   }
   // -1 is also the argument for "all interfaces", so an index left unset would silently address
   // both cards; the checks in SetUp rule that out.
   int i24 = -1, i58 = -1;
};

} // namespace

TEST_F(Tuning, ZeroOrNegativeFrequencyIsSkipped)
{
   // -1 asks for all interfaces, 0 and 1 for a single one; with two frequencies each that makes
   // six requests.
   for ( int index : {-1, 0, 1} )
   {
      for ( int freq : {0, -5} )
      {
         EXPECT_EQ(launch_set_frequency(index, freq), 0);
         // The logged frequency is 0 for -5 as well, so both values expect the same text.
         EXPECT_EQ(launchtest::OnBoard::countLine(logLines(), "Skipping setting card (" + std::to_string(index) +
                                                                 ") to frequency 0 Mhz"),
                   1);
         // Without this the request with -5 would find two identical lines, its own and the one
         // left by 0.
         clearLog();
      }
   }
   EXPECT_TRUE(freqCalls().empty());
   EXPECT_EQ(nic(i58)->currentFrequency, 0);
   EXPECT_EQ(nic(i58)->frequencySwitchFailed, 0);
}

TEST_F(Tuning, AllInterfacesSkipTheUnsupportedOneAndSwitchTheOther)
{
   // The result is 1 as soon as one interface has switched, although the summary line still says
   // "failed" because wlan0 was refused.
   EXPECT_EQ(launch_set_frequency(-1, 5745), 1);

   EXPECT_EQ(freqCalls(), Lines{"iw dev wlan1 set freq 5745"});
   // The logged command carries the redirection, while the call seen by the simulated iw has only
   // its arguments.
   EXPECT_EQ(commands(), Lines{"iw dev wlan1 set freq 5745 2>&1"});
   EXPECT_EQ(nic(i24)->frequencySwitchFailed, 1);
   EXPECT_EQ(nic(i24)->lastFailedFrequency, 5745);
   // A refusal leaves the current frequency alone; the rejected 5745 goes into lastFailedFrequency
   // only.
   EXPECT_EQ(nic(i24)->currentFrequency, 0);
   EXPECT_EQ(nic(i58)->currentFrequency, 5745);
   EXPECT_EQ(nic(i58)->frequencySwitchFailed, 0);
   EXPECT_EQ(nic(i58)->lastFailedFrequency, 0);

   Lines log = logLines();
   EXPECT_EQ(log.front(), "Setting all radio interfaces to frequency 5745 Mhz");
   EXPECT_EQ(countLine(log, "Radio interface wlan0 does not support 5745 Mhz. Skipping it."), 1);
   EXPECT_EQ(countLine(log, "Setting radio interface wlan1 to frequency 5745 Mhz succeeded."), 1);
   EXPECT_EQ(
      log.back(),
      "Setting all radio interfaces to frequency 5745 Mhz result: failed, at least one radio interface succeeded: yes");
}

TEST_F(Tuning, RefusedSingleInterfaceIsReportedAsFailed)
{
   EXPECT_EQ(launch_set_frequency(i24, 5745), 0);
   EXPECT_TRUE(freqCalls().empty());
   EXPECT_EQ(nic(i24)->frequencySwitchFailed, 1);
   EXPECT_EQ(nic(i24)->lastFailedFrequency, 5745);
   Lines log = logLines();
   EXPECT_EQ(log.front(), "Setting radio interface wlan0 to frequency 5745 Mhz");
   // Nothing was switched, so the summary does not say "succeeded".
   EXPECT_EQ(log.back(), "Setting radio interface wlan0 to frequency 5745 Mhz: failed ");
}

TEST_F(Tuning, SecondRequestAfterSuccessRunsNoCommand)
{
   EXPECT_EQ(launch_set_frequency(i58, 2412), 1);
   EXPECT_EQ(logLines().back(), "Setting radio interface wlan1 to frequency 2412 Mhz: succeeded ");
   clearLog();
   EXPECT_EQ(launch_set_frequency(i58, 2412), 1);
   // clearLog() leaves the board's calls in place, so this one entry is the first request's; a
   // repeated command would make it two.
   EXPECT_EQ(freqCalls(), Lines{"iw dev wlan1 set freq 2412"});
   Lines log = logLines();
   EXPECT_EQ(countLine(log, "Radio interface wlan1 is already on frequency 2412 Mhz, do nothing."), 1);
   EXPECT_TRUE(commands().empty());

   // All interfaces: both already there.
   ASSERT_EQ(launch_set_frequency(i24, 2412), 1);
   clearLog();
   // An interface already on the frequency counts as a success, so the result is 1 with no command
   // run.
   EXPECT_EQ(launch_set_frequency(-1, 2412), 1);
   EXPECT_TRUE(commands().empty());
   EXPECT_EQ(logLines().back(), "Setting all radio interfaces to frequency 2412 Mhz result: succeeded, at least one "
                                "radio interface succeeded: yes");
}

TEST_F(Tuning, FailureTextFromIwMarksTheInterfaceAndTheNextRequestRetries)
{
   ASSERT_EQ(launch_set_frequency(i58, 5745), 1);
   // This answer stays in force for the rest of the test, so the retry below fails too.
   board.answer("iw", "dev wlan1 set freq 5745", "command failed: Device or resource busy (-16)\n", 240);
   nic(i58)->currentFrequency = 2412; // somewhere else, so the switch is tried
   clearLog();

   EXPECT_EQ(launch_set_frequency(i58, 5745), 0);
   // After a failed switch neither the old 2412 nor the requested 5745 is kept.
   EXPECT_EQ(nic(i58)->currentFrequency, 0);
   EXPECT_EQ(nic(i58)->frequencySwitchFailed, 1);
   EXPECT_EQ(nic(i58)->lastFailedFrequency, 5745);
   EXPECT_EQ(logLines().back(), "Setting radio interface wlan1 to frequency 5745 Mhz: failed ");
   EXPECT_TRUE(contains(Board::read("logs/log_errors_soft.txt"),
                        "Failed to switch to frequency 5745 Mhz on radio interface wlan1"));

   // Marked failed: asked again, the command runs again instead of "already on frequency".
   nic(i58)->currentFrequency = 5745;
   // Drops the two earlier calls for 5745, so that the list below holds the retry alone.
   board.clearCalls();
   // wlan0 can't do 5745 and wlan1 fails again, so no interface succeeds and the result is 0.
   EXPECT_EQ(launch_set_frequency(-1, 5745), 0);
   EXPECT_EQ(freqCalls(), Lines{"iw dev wlan1 set freq 5745"});
   EXPECT_EQ(
      logLines().back(),
      "Setting all radio interfaces to frequency 5745 Mhz result: failed, at least one radio interface succeeded: no");
}

TEST_F(Tuning, PositionOutsideTheListIsRejected)
{
   // With two interfaces the valid positions are 0 and 1: 2 is the first past the end, and -2 lies
   // just below the -1 that means all.
   for ( int index : {2, 6, -2} )
   {
      EXPECT_EQ(launch_set_frequency(index, 2412), 0) << index;
   }
   EXPECT_TRUE(freqCalls().empty());
   EXPECT_EQ(nic(i24)->currentFrequency, 0);
}

TEST_F(Tuning, DataRateOnEveryInterfaceInListOrder)
{
   EXPECT_EQ(launch_set_datarate(18), 1);
   // The names are read by position because the order of the commands is what is being checked;
   // swapped commands would fail the comparison.
   const std::string n0 = hardware_get_nic_name(0), n1 = hardware_get_nic_name(1);
   EXPECT_EQ(commands(),
             (Lines{"iw dev " + n0 + " set bitrates legacy-2.4 18", "iw dev " + n1 + " set bitrates legacy-2.4 18"}));
   EXPECT_EQ(board.calls("iw"),
             (Lines{"iw dev " + n0 + " set bitrates legacy-2.4 18", "iw dev " + n1 + " set bitrates legacy-2.4 18"}));
   Lines log = logLines();
   EXPECT_EQ(log.front(), "Setting global datarate to: 18");
   EXPECT_EQ(countLine(log, "Setting datarate on card " + n0 + " to: 18 completed."), 1);
   EXPECT_EQ(countLine(log, "Setting datarate on card " + n1 + " to: 18 completed."), 1);
   EXPECT_EQ(log.back(), "Setting global datarate to: 18 completed.");
}
