// Camera capture on the simulated board: VEYE settings lines of both script families, the capture
// command lines of every camera kind, the capture log, and the transmit and receive video
// pipelines running as real processes with the stream flowing through the named pipe.
#include "csi_model.h"
#include "launchers_fixture.h"

#include <zarn/launchers.h>
#include <zarn/models.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

using launchtest::contains;
using launchtest::Lines;
using simboard::Board;

namespace {

// Expected flags for an 853x480 capture. The default model test compares them with getVideoFlags
// and getCameraFlags, and the command line test builds its raspivid commands and capture log text
// from them, so a change to the model defaults shows up here first.
const char* kCsiVideo = "-cd H264 -n -fl -w 853 -h 480 -fps 30 -g 7 -b 5000000 -ih -pf high -lev 4.2 -if cyclic";
const char* kCsiCamera = "-br 47 -co 10 -sa -20 -sh 10 -drc med -ex backlight -awb auto -mm backlit";
// Each VEYE script line changes into the script directory and back again, so it is made of one of
// these heads, the parameters and kBack. Both heads end in one space. A command that starts its
// own part with a space, as videofmt does, therefore keeps that extra space in the expected lines.
const std::string kCs = "current_dir=$PWD; cd /usr/local/share/veye-raspberrypi/; ./cs_mipi_i2c.sh -w -f ";
const std::string kVeye = "current_dir=$PWD; cd /usr/local/share/veye-raspberrypi/; ./veye_mipi_i2c.sh -w -f ";
const std::string kBack = "; cd $current_dir";

// A test names the detected camera, launches with a model and then reads back the commands that
// were run. The log goes on across launches, so it is cleared before a launch whose lines are
// compared on their own.
class Capture : public launchtest::OnBoard
{
protected:
   // The base class has to set up the board before the scenario can be chosen. The log and the
   // recorded calls are cleared last, so that nothing from the setup counts in tests that expect
   // an exact or empty command list.
   void SetUp() override
   {
      OnBoard::SetUp();
      board.siblings().scenario({"veye-scripts", "device id is 0x33"});
      clearLog();
      board.clearCalls();
   }
   // The camera the detection layer reports to this process (config/system_type.txt).
   static void detectedCamera(int type)
   {
      // The camera type is the third number in the file. It is written apart from the model's own
      // camera_type, so a test can let the two differ.
      Board::write("config/system_type.txt", "1 1 " + std::to_string(type) + "\n");
   }

   // The VEYE script lines run, without the shared head and tail.
   static Lines veyeParts()
   {
      // Turns each full script line into a short form such as "cs: contrast -p1 0x28", in the
      // order run. Commands of another shape are dropped without a failure, so a test that must
      // rule out extra commands also has to check commands() itself.
      Lines out;
      for ( const std::string& c : commands() )
      {
         // The size test comes before the compare at the end of the string: it keeps c.size() -
         // kBack.size() from wrapping below zero and also rejects a line with nothing between head
         // and tail.
         for ( const std::string& head : {kCs, kVeye} )
            if ( c.rfind(head, 0) == 0 && c.size() > head.size() + kBack.size() &&
                 c.compare(c.size() - kBack.size(), kBack.size(), kBack) == 0 )
               out.push_back((head == kCs ? "cs: " : "veye: ") +
                             c.substr(head.size(), c.size() - head.size() - kBack.size()));
      }
      return out;
   }
   // The VEYE lines of one launch_update_camera_params call for a changed active profile.
   static Lines partsFor(Model& m, void (*change)(camera_parameters_t&))
   {
      // The change stays in the model, so later calls build on earlier ones. Clearing the log
      // after it leaves just the lines of this launch. The parameter is a plain function pointer,
      // which means the lambdas passed in cannot capture anything.
      change(m.camera_params[m.camera_profile]);
      clearLog();
      launch_update_camera_params(&m);
      return veyeParts();
   }
};

} // namespace

TEST_F(Capture, NonVeyeCameraGetsNoSettingsLines)
{
   // The model stays the same while the detected type changes. For these types, as for a null
   // model, the call has to return 0 and run no command at all, not even one that veyeParts would
   // skip.
   Model m;
   csiDefaults(m, 0);
   for ( int detected : {0, 7, 128} )
   {
      detectedCamera(detected);
      EXPECT_EQ(launch_update_camera_params(&m), 0);
   }
   EXPECT_EQ(launch_update_camera_params(nullptr), 0);
   EXPECT_TRUE(commands().empty());
}

TEST_F(Capture, CsFamilyLinesForTheVeye307)
{
   // Expected conversions: brightness is scaled by 2.5 and cut to an integer (50 gives 125, 0x7D),
   // contrast and saturation are passed on in hex, and shutter speed 250 becomes an exposure of
   // 1000000 / 250 = 4000. White balance 0 gives awbmode 1, and a flipped image gives imagedir 3.
   detectedCamera(4);
   Model m;
   csiDefaults(m, 4, 1280, 720);
   camera_parameters_t& p = m.camera_params[0];
   p.brightness = 50;
   p.contrast = 40;
   p.saturation = 60;
   p.shutter_speed = 250;
   p.whitebalance = 0;
   p.flip_image = true;
   EXPECT_EQ(launch_update_camera_params(&m), 1);
   EXPECT_EQ(veyeParts(), (Lines{"cs:  videofmt -p1 1280 -p2 720 -p3 30", "cs: aetarget -p1 0x7D",
                                 "cs: contrast -p1 0x28", "cs: satu -p1 0x3C", "cs: expmode -p1 1",
                                 "cs: metime -p1 4000", "cs: awbmode -p1 1", "cs: imagedir -p1 3"}));
   // veyeParts skips commands it does not recognise, so the total is checked too: eight parts and
   // eight commands mean that nothing else was run.
   EXPECT_EQ(commands().size(), 8u);
   EXPECT_EQ(board.calls("cs_mipi_i2c.sh").size(), 8u); // the scripts really ran
   EXPECT_EQ(board.calls("cs_mipi_i2c.sh")[1], "cs_mipi_i2c.sh -w -f aetarget -p1 0x7D");

   // Shutter speed 0 switches expmode to 0 and leaves out the metime line, so seven lines remain.
   // Brightness 255 gives 637 after cutting 637.5, which is 0x27D and needs more than two hex
   // digits. Contrast and saturation keep their values from the first launch.
   EXPECT_EQ(partsFor(m,
                      [](camera_parameters_t& c) {
                         c.shutter_speed = 0;
                         c.whitebalance = 1;
                         c.flip_image = false;
                         c.brightness = 255;
                      }),
             (Lines{"cs:  videofmt -p1 1280 -p2 720 -p3 30", "cs: aetarget -p1 0x27D", "cs: contrast -p1 0x28",
                    "cs: satu -p1 0x3C", "cs: expmode -p1 0", "cs: awbmode -p1 0", "cs: imagedir -p1 0"}));
   // With a shutter speed set, metime is back at index 5, right after expmode. 1000000 / 3 is cut
   // to 333333.
   EXPECT_EQ(partsFor(m, [](camera_parameters_t& c) { c.shutter_speed = 3; }).at(5), "cs: metime -p1 333333");
}

TEST_F(Capture, VeyeFamilyLinesFor327And290)
{
   // Both types must give the same nine lines. Unlike the other family, brightness goes out
   // unscaled (45 is 0x2D) while contrast is multiplied by 2.5 (50 gives 125, 0x7D). Shutter speed
   // 1000 maps to a step code, sharpness 105 is sent as its distance from 100, and white balance 1
   // and 0 give 0x18 and 0x1B.
   for ( int type : {3, 5} )
   {
      detectedCamera(type);
      Model m;
      csiDefaults(m, type, 1920, 1080);
      camera_parameters_t& p = m.camera_params[0];
      p.brightness = 45;
      p.contrast = 50;
      p.saturation = 80;
      p.shutter_speed = 1000;
      p.sharpness = 105;
      p.drc = 15;
      p.whitebalance = 1;
      p.flip_image = false;
      clearLog();
      EXPECT_EQ(launch_update_camera_params(&m), 1);
      EXPECT_EQ(veyeParts(),
                (Lines{"veye:  videofmt -p1 NTSC", "veye: brightness -p1 0x2D", "veye: contrast -p1 0x7D",
                       "veye: saturation -p1 0x50", "veye: mshutter -p1 0x46", "veye: wbmode -p1 0x18",
                       "veye: sharppen -p1 0x1 -p2 0x05", "veye: agc -p1 0x0F", "veye: mirrormode -p1 0x00"}))
         << type;
      EXPECT_EQ(partsFor(m,
                         [](camera_parameters_t& c) {
                            c.whitebalance = 0;
                            c.flip_image = true;
                            c.shutter_speed = 0;
                         }),
                (Lines{"veye:  videofmt -p1 NTSC", "veye: brightness -p1 0x2D", "veye: contrast -p1 0x7D",
                       "veye: saturation -p1 0x50", "veye: mshutter -p1 0x40", "veye: wbmode -p1 0x1B",
                       "veye: sharppen -p1 0x1 -p2 0x05", "veye: agc -p1 0x0F", "veye: mirrormode -p1 0x03"}));
   }
}

TEST_F(Capture, VeyeFamilyShutterSharpnessAndDrcBoundaries)
{
   detectedCamera(3);
   Model m;
   csiDefaults(m, 3, 1920, 1080);
   // The pairs sit on both sides of each step: 49 still gives 0x41 and 50 already gives 0x42. Zero
   // has a code of its own, and from 20000 up to the 16-bit maximum the code stays 0x4A.
   const struct
   {
      unsigned s;
      const char* code;
   } shutter[] = {
      {0, "0x40"},    {1, "0x41"},    {49, "0x41"},   {50, "0x42"},   {99, "0x42"},    {100, "0x43"},   {199, "0x43"},
      {200, "0x44"},  {399, "0x44"},  {400, "0x45"},  {699, "0x45"},  {700, "0x46"},   {1599, "0x46"},  {1600, "0x47"},
      {3499, "0x47"}, {3500, "0x48"}, {6999, "0x48"}, {7000, "0x49"}, {19999, "0x49"}, {20000, "0x4A"}, {65535, "0x4A"},
   };
   for ( const auto& c : shutter )
   {
      m.camera_params[0].shutter_speed = (uint16_t)c.s;
      clearLog();
      launch_update_camera_params(&m);
      // Index 4 is the shutter line, after videofmt, brightness, contrast and saturation. These
      // four are sent whatever the shutter speed is, so the index holds for the whole table.
      EXPECT_EQ(veyeParts().at(4), std::string("veye: mshutter -p1 ") + c.code) << c.s;
   }

   // Sharpness counts from 100 to 110, and the value sent is the distance from 100: 110 gives
   // 0x0A. Exactly 100 sends 0 for both parameters. Outside this range no sharpness line is sent.
   const struct
   {
      int h;
      const char* line;
   } sharpness[] = {
      {99, nullptr},
      {100, "veye: sharppen -p1 0x0 -p2 0x0"},
      {101, "veye: sharppen -p1 0x1 -p2 0x01"},
      {110, "veye: sharppen -p1 0x1 -p2 0x0A"},
      {111, nullptr},
      {0, nullptr},
      {255, nullptr},
   };
   for ( const auto& c : sharpness )
   {
      m.camera_params[0].sharpness = (uint8_t)c.h;
      m.camera_params[0].drc = 200; // no agc line: the sharpness line, if any, comes last but one
      clearLog();
      launch_update_camera_params(&m);
      Lines parts = veyeParts();
      if ( c.line )
      {
         // Of the nine possible lines the agc one is missing, which leaves eight. Sharpness then
         // stands at index 6, before mirrormode.
         ASSERT_EQ(parts.size(), 8u) << c.h;
         EXPECT_EQ(parts[6], c.line) << c.h;
      }
      else
      {
         EXPECT_EQ(parts.size(), 7u) << c.h;
      }
   }

   const struct
   {
      int d;
      const char* line;
   } drc[] = {
      {0, "veye: agc -p1 0x00"},
      {15, "veye: agc -p1 0x0F"},
      {16, nullptr},
      {255, nullptr},
   };
   // With the sharpness line gone, agc moves up to index 6. Values 0 to 15 are sent, and from 16
   // on the line is left out, leaving seven.
   m.camera_params[0].sharpness = 99; // no sharpness line
   for ( const auto& c : drc )
   {
      m.camera_params[0].drc = (uint8_t)c.d;
      clearLog();
      launch_update_camera_params(&m);
      Lines parts = veyeParts();
      if ( c.line )
      {
         ASSERT_EQ(parts.size(), 8u) << c.d;
         EXPECT_EQ(parts[6], c.line) << c.d;
      }
      else
      {
         EXPECT_EQ(parts.size(), 7u) << c.d;
      }
      EXPECT_EQ(parts.back(), "veye: mirrormode -p1 0x00");
   }
}

TEST_F(Capture, CommandLinesOfEveryCameraAndPriority)
{
   // The VEYE 307 flags carry -md 0 where the others carry -w and -h, although its model is also
   // set to 1920x1080.
   const std::string v307 = "-cd H264 -n -fl -md 0 -fps 30 -g 7 -b 5000000 -ih -pf high -lev 4.2 -if cyclic";
   const std::string v1080 = "-cd H264 -n -fl -w 1920 -h 1080 -fps 30 -g 7 -b 5000000 -ih -pf high -lev 4.2 -if cyclic";
   struct Case
   {
      const char* name;
      int type, width, height, io;
      std::string command;
      const char* tool;       // as pidof knows it
      const char* veyeScript; // settings script run before the capture, or null
   };
   // The VEYE commands hold no camera flags, because those settings go through the scripts
   // beforehand. An I/O priority above 0 puts an ionice prefix in front of nice, and 0 adds none.
   const Case cases[] = {
      {"CSI", 0, 853, 480, 0,
       std::string("nice -n -9 raspivid -n -fl ") + kCsiVideo + " " + kCsiCamera + " -t 0 -o - >> tmp/zarn/fifo &",
       "raspivid", nullptr},
      {"CSI, I/O priority", 0, 853, 480, 6,
       std::string("ionice -c 1 -n 6 nice -n -9 raspivid -n -fl ") + kCsiVideo + " " + kCsiCamera +
          " -t 0 -o - >> tmp/zarn/fifo &",
       "raspivid", nullptr},
      {"HDMI", 7, 1920, 1080, 0,
       "nice -n -9 raspivid -n -fl " + v1080 + " " + kCsiCamera + " -t 0 -o - >> tmp/zarn/fifo &", "raspivid", nullptr},
      {"VEYE 307", 4, 1920, 1080, 0,
       "nice -n -9 /usr/local/bin/veye_raspivid -n -fl " + v307 + " -t 0 -o - >> tmp/zarn/fifo &",
       "/usr/local/bin/veye_raspivid", "cs_mipi_i2c.sh"},
      {"VEYE 327, I/O priority", 3, 1920, 1080, 2,
       "ionice -c 1 -n 2 nice -n -9 /usr/local/bin/veye_raspivid -n -fl " + v1080 + " -t 0 -o - >> tmp/zarn/fifo &",
       "/usr/local/bin/veye_raspivid", "veye_mipi_i2c.sh"},
   };
   for ( const Case& c : cases )
   {
      SCOPED_TRACE(c.name);
      detectedCamera(c.type);
      Model m;
      csiDefaults(m, c.type, c.width, c.height);
      m.ionice_video = c.io;
      // Removing the file also keeps the output of one case from satisfying the frame check of the
      // next. The shell creates it again through ">>".
      std::remove((Board::home() + "/tmp/zarn/fifo").c_str()); // a plain file takes the stream here
      clearLog();
      board.clearCalls();

      EXPECT_EQ(launch_vehicle_video_capture(&m), 1);
      const Lines log = logLines();
      EXPECT_EQ(countLine(log, "Computing video capture parameters..."), 1);
      EXPECT_EQ(countLine(log, "Executing video pipeline: [" + c.command + "]"), 1);
      const Lines cmds = commands();
      // The position of the capture command equals the number of commands run before it: nine
      // settings lines for type 3, seven for type 4 (no metime line), none for the other cameras.
      // If it is not found, at ends up equal to the size and the assertion stops the test before
      // the index is used.
      size_t at = 0;
      while ( at < cmds.size() && cmds[at] != c.command )
         at++;
      ASSERT_LT(at, cmds.size());
      EXPECT_EQ(c.io > 0, contains(c.command, "ionice"));
      // VEYE settings go over I2C before the capture starts.
      EXPECT_EQ(at, c.veyeScript ? (c.type == 4 ? 7u : 9u) : 0u);
      if ( c.veyeScript )
      {
         EXPECT_TRUE(contains(cmds[0], c.veyeScript));
      }

      // The capture log lists the camera flags for the VEYE cameras too, even though their command
      // line leaves them out.
      const std::string video = (c.type == 4) ? v307 : (c.width == 1920 ? v1080 : std::string(kCsiVideo));
      EXPECT_EQ(Board::read(VIDEO_CAPTURE_LOG_FILE),
                "Video Flags: -n -fl " + video + "  # Camera Flags: " + kCsiCamera);

      // The tool runs, writes into the pipe path and got its priority.
      ASSERT_TRUE(waitRunning(c.tool, true));
      const std::string pid = pidOf(c.tool);
      // The number of pidof calls is left open, as the launch may have to ask more than once
      // before the tool shows up. The renice has to happen exactly once.
      EXPECT_GE(countLine(cmds, std::string("pidof ") + c.tool), 1);
      EXPECT_EQ(countLine(cmds, "renice -n -9 -p " + pid), 1);
      EXPECT_EQ(countLine(cmds, "ionice -c 1 -n " + std::to_string(c.io) + " -p " + pid), c.io > 0 ? 1 : 0);
      EXPECT_EQ(niceOf(pid), -9);
      EXPECT_EQ(contains(ioniceOf(pid), "realtime: prio " + std::to_string(c.io)), c.io > 0) << ioniceOf(pid);
      // Waits up to about ten seconds. The newline in the pattern makes sure the whole line has
      // arrived and keeps frame 10 from matching as frame 1.
      for ( int i = 0; i < 1000 && !contains(Board::read("tmp/zarn/fifo"), " frame 1\n"); i++ )
         hardware_sleep_ms(10);
      EXPECT_TRUE(contains(Board::read("tmp/zarn/fifo"), " frame 1\n"));

      stop_vehicle_video_capture();
      // Several cases use the same tool, so both names must be gone before the next round. A
      // process left over would be taken for the newly started one by waitRunning and pidOf.
      EXPECT_TRUE(waitRunning("raspivid", false));
      EXPECT_TRUE(waitRunning("/usr/local/bin/veye_raspivid", false));
   }
}

TEST_F(Capture, DefaultModelOnACsiCamera)
{
   detectedCamera(0);
   Model m;
   m.resetToDefaults(false);
   m.camera_type = 0;
   char v[MODEL_FLAGS_BUFFER_SIZE], c[MODEL_FLAGS_BUFFER_SIZE];
   m.getVideoFlags(v);
   m.getCameraFlags(c);
   EXPECT_STREQ(v, kCsiVideo);
   EXPECT_STREQ(c, kCsiCamera);
}

TEST_F(Capture, MissingModelAndUnwritableCaptureLog)
{
   EXPECT_EQ(launch_vehicle_video_capture(nullptr), 0);
   EXPECT_TRUE(
      contains(Board::read("logs/log_errors.txt"), "Tried to launch the video program without a model definition."));
   EXPECT_TRUE(commands().empty());

   detectedCamera(0);
   // A directory in place of the log file makes opening it for writing fail even for root, which
   // file permissions would not do. The capture must still start and return 1, with the failure
   // noted in the soft error log.
   mkdir((Board::home() + "/" VIDEO_CAPTURE_LOG_FILE).c_str(), 0755);
   Model m;
   csiDefaults(m, 0);
   EXPECT_EQ(launch_vehicle_video_capture(&m), 1);
   EXPECT_TRUE(contains(Board::read("logs/log_errors_soft.txt"),
                        "Failed to save current video config log to file: logs/log_current_video_config.txt"));
   EXPECT_TRUE(waitRunning("raspivid", true));
   stop_vehicle_video_capture();
}

TEST_F(Capture, WhiteBalanceSwitch)
{
   Model m;
   csiDefaults(m, 0);
   // The two profiles differ only in flags, so the change from awb_mode 1 to 0 can come only from
   // the active profile's flags. The command log keeps the redirection, while the tool's own
   // record shows just its arguments, as the shell consumes the rest.
   m.camera_params[1] = m.camera_params[0];
   m.camera_params[1].flags = 2;
   m.setAWBMode();
   m.camera_profile = 1;
   m.setAWBMode();
   EXPECT_EQ(commands(), (Lines{"vcdbg set awb_mode 1 > /dev/null 2>&1", "vcdbg set awb_mode 0 > /dev/null 2>&1"}));
   EXPECT_EQ(board.calls("vcdbg"), (Lines{"vcdbg set awb_mode 1", "vcdbg set awb_mode 0"}));
}

TEST_F(Capture, TransmitPipelineStreamsThroughTheNamedPipe)
{
   ASSERT_EQ(mkfifo((Board::home() + "/" VIDEO_PIPE_PATH).c_str(), 0666), 0);
   struct Case
   {
      int type;
      const char* tool;
      const char* stream;
   };
   for ( const Case& c :
         {Case{0, "raspivid", "raspivid frame "}, Case{5, "/usr/local/bin/veye_raspivid", "veye_raspivid frame "}} )
   {
      SCOPED_TRACE(c.tool);
      detectedCamera(c.type);
      Model m;
      csiDefaults(m, c.type);
      m.nice_video = -6;
      m.ionice_video = 3;
      clearLog();

      // Twice: the second launch stops the first pipeline and streams again.
      ASSERT_EQ(launch_tx_video_pipeline("-k 7", &m), 1);
      // The first pipeline must really be streaming before the second launch, so that the relaunch
      // has a live one to stop.
      EXPECT_TRUE(waitReceived("zarn_tx_video", c.stream)) << received("zarn_tx_video");
      ASSERT_EQ(launch_tx_video_pipeline("-k 7", &m), 1);
      // The first transmitter has ended: what arrives from here on is the second pipeline's.
      std::remove((Board::runDir() + "/received/zarn_tx_video").c_str());
      const Lines cmds = commands();
      EXPECT_EQ(countLine(cmds, "ionice -c 1 -n 3 nice -n -6 ./zarn_tx_video -k 7 tmp/zarn/fifo &"), 2);
      EXPECT_TRUE(waitReceived("zarn_tx_video", c.stream)) << received("zarn_tx_video");

      const std::string tx = pidOf("zarn_tx_video"), cap = pidOf(c.tool);
      ASSERT_NE(tx, "");
      ASSERT_NE(cap, "");
      // pidof separates several pids with spaces. A single pid shows that the relaunch left no
      // second transmitter or capture tool behind.
      EXPECT_EQ(tx.find(' '), std::string::npos);
      EXPECT_EQ(cap.find(' '), std::string::npos);
      EXPECT_EQ(niceOf(tx), -6);
      EXPECT_EQ(niceOf(cap), -6);
      EXPECT_EQ(ioniceOf(tx), "realtime: prio 3");
      EXPECT_EQ(ioniceOf(cap), "realtime: prio 3");

      stop_tx_video_pipeline();
      EXPECT_TRUE(waitRunning("zarn_tx_video", false));
      EXPECT_TRUE(waitRunning(c.tool, false));
      const Lines events = board.siblingEvents();
      // Signal 15 is SIGTERM. Two stops are expected in each round: one made by the second launch
      // and one by stop_tx_video_pipeline. The next round counts again from zero, which is why the
      // event log is removed at the end of this one.
      EXPECT_EQ(countLine(events, "stop zarn_tx_video 15"), 2);
      EXPECT_EQ(countLine(events, std::string("stop ") + (c.type ? "veye_raspivid" : "raspivid") + " 15"), 2);
      std::remove((Board::runDir() + "/received/zarn_tx_video").c_str());
      std::remove((Board::runDir() + "/siblings.log").c_str());
   }
}

namespace {

// pid of a running zarn_tx_video other than notPid that has the video pipe open ("" when none).
std::string transmitterWithThePipe(const std::string& notPid)
{
   // The links in /proc/<pid>/fd hold absolute paths, so the pipe path has to be absolute as well.
   const std::string pipe = Board::home() + "/" VIDEO_PIPE_PATH;
   // Processes can end while /proc is being walked. With an error code, a directory that can no
   // longer be opened gives an empty range instead of an exception.
   std::error_code ec;
   for ( const auto& proc : std::filesystem::directory_iterator("/proc", ec) )
   {
      const std::string pid = proc.path().filename();
      // Only entries made of digits are processes. The kernel ends comm with a newline and cuts
      // names to 15 characters, and zarn_tx_video fits with 13.
      if ( pid.find_first_not_of("0123456789") != std::string::npos || pid == notPid ||
           Board::read(proc.path() / "comm") != "zarn_tx_video\n" )
         continue;
      std::error_code fdEc;
      for ( const auto& fd : std::filesystem::directory_iterator(proc.path() / "fd", fdEc) )
      {
         std::error_code linkEc;
         // The path is compared as a prefix because the kernel adds " (deleted)" to the link of a
         // file that has been unlinked. An unreadable link gives an empty string, which does not
         // match.
         if ( std::filesystem::read_symlink(fd.path(), linkEc).string().rfind(pipe, 0) == 0 )
            return pid;
      }
   }
   return "";
}

} // namespace

// A stopped capture tool can still hold the pipe for a moment: pidof no longer lists it while it
// ends, and its files are closed last. Here this process is that writer and lets go of the pipe
// right after the new transmitter has opened one, before the new capture tool (later still after
// the VEYE settings) opens it. A transmitter sharing the old pipe would read its end and stop.
TEST_F(Capture, RelaunchStreamsWhenTheStoppedCaptureStillHoldsThePipe)
{
   const std::string pipe = Board::home() + "/" VIDEO_PIPE_PATH;
   // The mode differs from the 0666 of the other pipeline test, so a pipe made anew with some
   // default mode would be noticed in the comparison below.
   ASSERT_EQ(mkfifo(pipe.c_str(), 0640), 0);
   struct stat before;
   ASSERT_EQ(stat(pipe.c_str(), &before), 0);
   for ( int type : {0, 5} )
   {
      SCOPED_TRACE(type);
      detectedCamera(type);
      Model m;
      csiDefaults(m, type);
      const std::string stream = type ? "veye_raspivid frame " : "raspivid frame ";
      ASSERT_EQ(launch_tx_video_pipeline("", &m), 1);
      // Data received proves that the transmitter has the pipe open for reading. Without a reader,
      // the non-blocking open for writing below would fail with ENXIO.
      ASSERT_TRUE(waitReceived("zarn_tx_video", stream)) << received("zarn_tx_video");

      // Opens at once, as the transmitter reads; not inherited by the programs started meanwhile.
      const int straggler = open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(straggler, 0);
      // The old pid is read here, before the relaunch, so that the search skips the first
      // transmitter. The wait is bounded, and the pipe is let go even if no new transmitter
      // appears.
      std::thread letGo([old = pidOf("zarn_tx_video"), straggler] {
         for ( int i = 0; i < 10000 && transmitterWithThePipe(old).empty(); i++ )
            usleep(1000);
         close(straggler);
      });
      const int launched = launch_tx_video_pipeline("", &m);
      // The join has to come before the assertion: a failed ASSERT returns from the test, and
      // destroying a thread that is still joinable ends the whole program.
      letGo.join();
      ASSERT_EQ(launched, 1);
      // The first pipeline has already written the same frame text here. Only with the file
      // removed does the wait below prove that the second one streams.
      std::remove((Board::runDir() + "/received/zarn_tx_video").c_str());
      EXPECT_TRUE(waitReceived("zarn_tx_video", stream)) << received("zarn_tx_video");

      struct stat after;
      ASSERT_EQ(stat(pipe.c_str(), &after), 0);
      EXPECT_TRUE(S_ISFIFO(after.st_mode));
      // The inode is not compared, so the pipe may be replaced by a new one as long as its type,
      // permissions and owner stay the same.
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(after.st_uid, before.st_uid);
      stop_tx_video_pipeline();
      std::remove((Board::runDir() + "/received/zarn_tx_video").c_str());
   }
}

TEST_F(Capture, ReceivePipelineFeedsThePlayer)
{
   struct Case
   {
      int nice, io;
      const char* command;
   };
   // Both sides of the shell pipe get the same priority prefix, since a prefix applies to one
   // command and not to the whole pipeline. I/O priority 0 again means no ionice.
   const Case cases[] = {
      {-4, 2,
       "ionice -c 1 -n 2 nice -n -4 ./zarn_rx_video -p 5 | ionice -c 1 -n 2 nice -n -4 ./zarn_vplayer 0 > /dev/null "
       "2>&1&"},
      {-2, 0, "nice -n -2 ./zarn_rx_video -p 5 | nice -n -2 ./zarn_vplayer 0 > /dev/null 2>&1&"},
   };
   for ( const Case& c : cases )
   {
      SCOPED_TRACE(c.command);
      clearLog();
      EXPECT_EQ(launch_rx_video_pipeline("-p 5", c.nice, c.io), 1);
      const Lines cmds = commands();
      ASSERT_FALSE(cmds.empty());
      EXPECT_EQ(cmds[0], c.command);
      ASSERT_TRUE(waitRunning("zarn_rx_video", true));
      const std::string player = pidOf("zarn_vplayer"), rx = pidOf("zarn_rx_video");
      ASSERT_NE(player, "");
      ASSERT_NE(rx, "");
      // The last command of the launch sets the priority of the player, using the pid that pidof
      // reports for it.
      EXPECT_EQ(cmds.back(), "renice -n " + std::to_string(c.nice) + " -p " + player);
      // The frame text comes from the receiver but is read from what the player got, so it proves
      // that the data passed through the shell pipe.
      EXPECT_TRUE(waitReceived("zarn_vplayer", "zarn_rx_video frame 2\n")) << received("zarn_vplayer");
      EXPECT_EQ(niceOf(player), c.nice);
      EXPECT_EQ(niceOf(rx), c.nice);
      EXPECT_EQ(contains(ioniceOf(rx), "realtime: prio 2"), c.io > 0);
      EXPECT_EQ(is_rx_video_started(), 1);

      stop_rx_video_pipeline();
      // The last command of the stop kills the player by name. The checks below want the receiver
      // gone as well, and is_rx_video_started back at 0, before the next case starts its own pair.
      EXPECT_EQ(commands().back(),
                "ps -ef | nice grep 'zarn_vplayer' | nice grep -v grep | awk '{print $2}' | xargs kill -9 2>/dev/null");
      EXPECT_TRUE(waitRunning("zarn_vplayer", false));
      EXPECT_TRUE(waitRunning("zarn_rx_video", false));
      EXPECT_EQ(is_rx_video_started(), 0);
      std::remove((Board::runDir() + "/received/zarn_vplayer").c_str());
   }
}
