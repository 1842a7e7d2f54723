// Scenario builder for tests that run inside the simulated board (sim/board/simboard).
// Each call changes the board's fake platform through the "scenario" script (fake /sys, /boot,
// /proc/cpuinfo, /dev nodes, answers of the fake tools); run() starts a real program on the board
// with a terminal of choice and collects its exit status and output. Paths: /home/pi/zarn (the
// install dir, the current directory), $SIMBOARD_DIR/calls.log. Single-threaded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace simboard {

// Revision codes of /proc/cpuinfo.
constexpr const char* kPiZero = "2900093";
constexpr const char* kPiZeroW = "29000c1";
constexpr const char* kPiZero2 = "2902120";
constexpr const char* kPi3B = "2a02082";
constexpr const char* kPi3BPlus = "2a020d3";
constexpr const char* kPi4B = "c03111";

// Band lists for Nic::bands: comma list of 2.3, 2.4, 2.5, 5.8 or single frequencies in MHz.
constexpr const char* kBands24 = "2.4";
constexpr const char* kBands58 = "2.4,5.8";
constexpr const char* kBandsAll = "2.3,2.4,2.5,5.8";

enum class Camera
{
   None,
   Csi,
   Veye,
   Hdmi
};

// One USB radio adapter.
struct Nic
{
   std::string name;    // interface name, e.g. "wlan0"
   std::string driver;  // driver name reported in the device's uevent, e.g. "rtl88xxau"
   std::string mac;     // "00:c0:ca:ab:cd:ef"
   std::string usbPath; // USB device path "1-1.3" or "1-1.1.2"; "-" for a non-USB device
   int phy = 0;         // phyN
   std::string bands = kBands58;
};

// Standard input of a program started with run(): /dev/pts/0 (the first pty of the board),
// /dev/tty1 (a pty bound over that path), another pty (/dev/pts/1), or /dev/null (no terminal).
enum class Tty
{
   Pts0,
   Tty1,
   OtherPts,
   None
};

struct RunOptions
{
   Tty tty = Tty::Pts0;
   int timeoutMs = 30000;
};

struct RunResult
{
   int status = -1; // exit status, or -1 when killed (timeout or signal)
   bool timedOut = false;
   std::string out; // standard output
   std::string err; // standard error
};

class Board
{
public:
   // Resets the board to the default scenario: Pi 4B, role pin GPIO 19 low, no camera, no
   // adapters, empty install dir, empty calls log.
   Board();

   // True when the process runs inside a simulated board.
   static bool inside();

   Board& revision(const std::string& rev);
   Board& serial(const std::string& text);
   Board& rolePin(int value) { return gpio(19, value); }
   Board& gpio(int pin, int value);
   Board& removeGpio(int pin);
   Board& forceVehicle(bool on = true);
   Board& camera(Camera cam);
   Board& nic(const Nic& nic);
   Board& clearNics();
   // Creates /dev/i2c-BUS; addresses are shown by i2cdetect; "UU0x1b" shows a claimed address.
   Board& i2c(int bus, const std::vector<std::string>& addresses = {});
   Board& usbStorage(const std::string& node, const std::string& dir = "");
   Board& eth0(bool on = true);
   // A network interface that is no wireless device (no phy80211): docker0, tun0, hwsim0.
   Board& netdev(const std::string& name);
   Board& throttled(uint32_t word);
   // A fixed answer of a fake tool for exactly these arguments (space separated).
   Board& answer(const std::string& tool, const std::string& args, const std::string& text, int rc = 0);
   // Fake sibling programs (zarn_vehicle, zarn_timeinit ...) into the install dir.
   Board& siblings();
   Board& ignoreTerm(const std::string& sibling);
   // The path cannot be opened for writing until the n-th "mount -o remount,rw /".
   Board& unwritable(const std::string& path, int n);
   // Any scenario command line (see the scenario script).
   Board& scenario(const std::vector<std::string>& args);

   static std::string home() { return "/home/pi/zarn"; }
   static std::string runDir();

   // Lines of the calls log, all or only those of one tool ("iw", "zarn_vehicle" ...).
   std::vector<std::string> calls(const std::string& tool = "") const;
   void clearCalls();
   // "start NAME" / "stop NAME SIGNAL" lines of the fake siblings.
   std::vector<std::string> siblingEvents() const;
   // Stops every fake sibling still running (SIGKILL), so a later run gets /dev/pts/0 again.
   void stopSiblings();

   // Runs a program with the install dir as current directory.
   RunResult run(const std::vector<std::string>& argv, const RunOptions& opt = {});

   // File helpers (paths relative to the install dir unless absolute).
   static std::string read(const std::string& path);
   static std::vector<std::string> lines(const std::string& path);
   static void write(const std::string& path, const std::string& text);
   static bool exists(const std::string& path);
};

} // namespace simboard
