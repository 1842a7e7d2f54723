// zarn_air_demo: runs a short link over the virtual air and prints what the controller's
// receive statistics say, in the table zarn_link_stats shows on a board.
//   zarn_air_demo [--seconds S] [--loss PCT] [--corrupt PCT] [--dup PCT] [--delay MS]
//                 [--rate MBPS|-MCS-1] [--size BYTES] [--pps N] [--pass TEXT] [--rx-pass TEXT]
//                 [--latency] [--auth] [--attack]
// The vehicle side (a child process) frames a video-like stream (stream 0) and a telemetry
// stream (stream 1) on port 5 and injects them on wlan0; the channel carries them to wlan1;
// the controller side captures, checks every packet into the receive statistics segment and
// runs the update every 200 ms. With --auth both ends seal and open every packet with the key
// of their pass phrase, and the controller sends remote control up (stream 2, 50/s), so that
// each end binds what it sends to the other's station: the vehicle takes remote control and
// the controller video and telemetry only when bound to its own life. With --attack a third
// adapter (wlan2, the attacker, without the key) records the link's frames and, every 100 ms,
// injects a forged plain packet far ahead in the video stream, a recorded packet with one byte
// changed and a recorded frame as it was; its frames carry a transmitter address of their own
// (02:a7:00:00:00:01 forged, :02 altered, :03 replayed), which only the demo reads, to say for
// each what the receivers took and refused.
// Everything happens in a private network namespace, /dev/shm
// and temporary directory, so nothing on the machine is touched; the demo prints the command
// that shows its statistics with zarn_link_stats from a second shell while it runs.
#include <getopt.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "air_channel.h"
#include <zarn/base.h>
#include "core/byte_order.h"
#include <zarn/encr.h>
#include <zarn/hardware.h>
#include <zarn/radiolink.h>
#include <zarn/radiopackets2.h>
#include <zarn/shared_mem.h>
#include "link_latency.h"
#include "link_sides.h"
#include "link_view.h"
#include "nic_file.h"

namespace {

const int kPort = 5;
const uint32_t kRcStream = 2;

// The attacker's kinds of frames, in the last byte of its transmitter address.
enum AttackKind
{
   kGenuine = 0,
   kForged = 1,
   kAltered = 2,
   kReplayed = 3,
   kAttackKinds = 4,
};
const char* const kAttackNames[kAttackKinds] = {"genuine", "forged", "altered", "replayed"};

// Packets taken and refused by one receiver, by the kind of frame they came in.
struct Tally
{
   int taken[kAttackKinds] = {0, 0, 0, 0};
   int refused[kAttackKinds] = {0, 0, 0, 0};
};

// The kind of the frame whose first packet p is, from its 802.11 header (24 bytes before it:
// every frame of the demo has the full data header): address 2 of the attacker, or genuine.
AttackKind KindOf(const uint8_t* p)
{
   const uint8_t* address2 = p - 24 + 10;
   if ( 0x02 == address2[0] && 0xA7 == address2[1] && address2[5] < kAttackKinds )
      return (AttackKind)address2[5];
   return kGenuine;
}

// Takes every frame waiting on the capture (waiting up to waitMs for the first), checks its
// packets into stats (may be null) and counts by kind those of the streams in streamMask (bit s:
// stream s), the ones this end takes. Returns the frames taken.
int ReceiveAndTally(int nicIndex, t_shared_mem_rx_port_stats* stats, int waitMs, Tally* tally, uint32_t streamMask)
{
   hw_nic_info_t* pNIC = hardware_get_nic_info(nicIndex);
   if ( NULL == pNIC )
      return 0;
   int frames = 0;
   for ( ;; )
   {
      int length = 0;
      uint8_t* p = radio_process_wlan_data_in(nicIndex, &length);
      if ( NULL == p )
      {
         struct pollfd pfd = {pNIC->captureSelectableFd, POLLIN, 0};
         if ( waitMs <= 0 || poll(&pfd, 1, waitMs) <= 0 )
            break;
         waitMs = 0;
         continue;
      }
      frames++;
      const AttackKind kind = KindOf(p);
      while ( length > 0 )
      {
         const bool counted = (p[9] < 32) && (streamMask & (1u << p[9]));
         int used = packet_process_and_check(nicIndex, p, length, stats, NULL);
         if ( counted )
            (used > 0 ? tally->taken : tally->refused)[kind]++;
         if ( used <= 0 )
            break;
         p += used;
         length -= used;
      }
   }
   return frames;
}

// What one receiver made of the attacker's packets; sent: the attacker's counts, when known.
void PrintTally(const char* who, const Tally& t, const int* sent)
{
   printf("%s:\n", who);
   for ( int k = kForged; k < kAttackKinds; k++ )
   {
      if ( sent )
         printf("  %-9s %5d sent, %5d taken, %5d refused\n", kAttackNames[k], sent[k], t.taken[k], t.refused[k]);
      else
         printf("  %-9s %5d taken, %5d refused\n", kAttackNames[k], t.taken[k], t.refused[k]);
   }
}

struct Options
{
   double seconds = 3.0;
   double lossPct = 0.0;
   double corruptPct = 0.0;
   double dupPct = 0.0;
   int delayMs = 0;
   int rate = 24;
   int size = 1000;
   int pps = 500;
   std::string pass;
   std::string rxPass;
   bool rxPassGiven = false;
   bool latency = false;
   bool auth = false;
   bool attack = false;
   int reportFd = -1; // the attacker's counts go to the controller through this pipe
   int runFd = -1;    // the vehicle and the attacker run until the controller closes this pipe
};

uint64_t NowUs()
{
   struct timespec t;
   clock_gettime(CLOCK_MONOTONIC, &t);
   return (uint64_t)t.tv_sec * 1000000ull + (uint64_t)t.tv_nsec / 1000ull;
}

// True once the controller has closed the run pipe (or ended): the sides stop there, so that the
// controller decides how long the link runs.
bool Stopped(int runFd)
{
   struct pollfd pfd = {runFd, POLLIN, 0};
   return runFd < 0 || poll(&pfd, 1, 0) != 0;
}

void Usage()
{
   printf("usage: zarn_air_demo [--seconds S] [--loss PCT] [--corrupt PCT] [--dup PCT] [--delay MS]\n"
          "                     [--rate MBPS|-MCS-1] [--size BYTES] [--pps N] [--pass TEXT] [--rx-pass TEXT]\n"
          "                     [--latency] [--auth] [--attack]\n"
          "  --auth needs a pass phrase (--pass).\n");
}

bool Parse(int argc, char** argv, Options* o)
{
   static const struct option longOptions[] = {{"seconds", required_argument, 0, 's'},
                                               {"loss", required_argument, 0, 'l'},
                                               {"corrupt", required_argument, 0, 'c'},
                                               {"dup", required_argument, 0, 'd'},
                                               {"delay", required_argument, 0, 'D'},
                                               {"rate", required_argument, 0, 'r'},
                                               {"size", required_argument, 0, 'z'},
                                               {"pps", required_argument, 0, 'p'},
                                               {"pass", required_argument, 0, 'P'},
                                               {"rx-pass", required_argument, 0, 'R'},
                                               {"latency", no_argument, 0, 'L'},
                                               {"auth", no_argument, 0, 'A'},
                                               {"attack", no_argument, 0, 'X'},
                                               {"help", no_argument, 0, 'h'},
                                               {0, 0, 0, 0}};
   int c;
   while ( (c = getopt_long(argc, argv, "", longOptions, NULL)) != -1 )
   {
      switch ( c )
      {
         case 's': o->seconds = atof(optarg); break;
         case 'l': o->lossPct = atof(optarg); break;
         case 'c': o->corruptPct = atof(optarg); break;
         case 'd': o->dupPct = atof(optarg); break;
         case 'D': o->delayMs = atoi(optarg); break;
         case 'r': o->rate = atoi(optarg); break;
         case 'z': o->size = atoi(optarg); break;
         case 'p': o->pps = atoi(optarg); break;
         case 'P': o->pass = optarg; break;
         case 'L': o->latency = true; break;
         case 'R':
            o->rxPass = optarg;
            o->rxPassGiven = true;
            break;
         case 'A': o->auth = true; break;
         case 'X': o->attack = true; break;
         default: return false;
      }
   }
   if ( o->seconds <= 0 || o->seconds > 60 || o->size < 24 || o->size > 1600 || o->pps <= 0 || o->pps > 20000 )
      return false;
   if ( !o->rxPassGiven )
      o->rxPass = o->pass;
   if ( o->auth && (o->pass.empty() || o->rxPass.empty()) )
      return false;
   return true;
}

// The vehicle: one frame per packet, stream 0 at the given rate and stream 1 at 10/s.
int RunVehicle(const Options& o)
{
   log_init("AirDemoVehicle");
   // Another board than the controller: a /dev/shm of its own holds its station record.
   std::string error;
   if ( o.auth && !air::EnterPrivateShm(&error) )
      return 1;
   if ( !o.pass.empty() )
      spp(o.pass.c_str());
   if ( o.auth && !radio_auth_enable_from_pass_phrase() )
      return 1;
   radio_set_out_datarate(o.rate);
   int fd = open_wlan_socket_for_write("wlan0");
   if ( fd < 0 )
      return 1;
   // With the mode on the vehicle takes the controller's remote control, bound to its life only.
   int rcIndex = -1;
   Tally rc;
   if ( o.auth )
   {
      radio_auth_set_fresh_stream((int)kRcStream, 1);
      rcIndex = init_wlan_interface_for_read("wlan0", kPort);
   }
   std::vector<uint8_t> frame(o.size + RADIO_MAX_FRAME_HEADERS_LENGTH + RADIO_AUTH_PACKET_OVERHEAD);
   uint64_t start = NowUs();
   uint64_t periodUs = 1000000ull / (uint64_t)o.pps;
   uint32_t videoIndex = 0, telemetryIndex = 0x01000000u;
   uint64_t next = start;
   while ( !Stopped(o.runFd) )
   {
      std::vector<uint8_t> p = air::MakePacket(videoIndex++, o.size, 1);
      int len = radio_build_packet(frame.data(), p.data(), (int)p.size(), kPort, o.pass.empty() ? 0 : 1);
      write_packet_to_radio(fd, frame.data(), len);
      if ( (videoIndex % (uint32_t)((o.pps + 9) / 10)) == 0 )
      {
         std::vector<uint8_t> t = air::MakePacket(telemetryIndex++, 120, 2);
         len = radio_build_packet(frame.data(), t.data(), (int)t.size(), kPort, o.pass.empty() ? 0 : 1);
         write_packet_to_radio(fd, frame.data(), len);
      }
      next += periodUs;
      uint64_t now = NowUs();
      if ( rcIndex >= 0 )
         ReceiveAndTally(rcIndex, NULL, next > now ? (int)((next - now) / 1000) : 0, &rc, 1u << kRcStream);
      now = NowUs();
      if ( next > now )
         usleep((useconds_t)(next - now));
   }
   if ( rcIndex >= 0 )
   {
      printf("Vehicle on wlan0: took %d remote-control packets of the controller, refused %d (not bound to its "
             "life yet)\n",
             rc.taken[kGenuine], rc.refused[kGenuine]);
      if ( o.attack )
         PrintTally("Attack at the vehicle (wlan0), remote-control packets", rc, NULL);
      fflush(stdout);
      close_wlan_interfaces_for_read();
   }
   close_wlan_interface_for_write(fd);
   return 0;
}

// Puts packets on the air from fd in a frame of the link's port, headers as the framing makes
// them, with the attacker's transmitter address for this kind.
void InjectPackets(int fd, const std::vector<uint8_t>& packets, AttackKind kind)
{
   std::vector<uint8_t> frame(RADIO_MAX_FRAME_HEADERS_LENGTH + packets.size());
   int headers = radio_build_packet(frame.data(), NULL, 0, kPort, 0);
   const uint8_t address2[6] = {0x02, 0xA7, 0x00, 0x00, 0x00, (uint8_t)kind};
   memcpy(frame.data() + headers - 24 + 10, address2, sizeof(address2));
   memcpy(frame.data() + headers, packets.data(), packets.size());
   write_packet_to_radio(fd, frame.data(), headers + (int)packets.size());
}

// The attacker on wlan2: no key, no pass phrase. Records what it hears of the link and every
// 100 ms injects one forged plain packet, one recorded packet with a byte changed (its outer
// CRC made valid again, with the seal's mark when the packet carried it) and one recorded
// frame replayed unchanged.
int RunAttacker(const Options& o)
{
   log_init("AirDemoAttacker");
   radio_auth_disable();
   rpp();
   radio_set_out_datarate(o.rate);
   int fd = open_wlan_socket_for_write("wlan2");
   int captureIndex = init_wlan_interface_for_read("wlan2", kPort);
   if ( fd < 0 || captureIndex < 0 )
      return 1;
   // What it heard, by direction: down (the vehicle's video and telemetry) and up (remote
   // control, with --auth).
   std::vector<std::vector<uint8_t>> recorded[2];
   int sent[2][kAttackKinds] = {{0, 0, 0, 0}, {0, 0, 0, 0}};
   uint64_t start = NowUs(), nextAttack = start + 300000;
   while ( !Stopped(o.runFd) )
   {
      int length = 0;
      uint8_t* p = radio_process_wlan_data_in(captureIndex, &length);
      if ( NULL != p && length >= (int)sizeof(t_packet_header) )
      {
         std::vector<std::vector<uint8_t>>& r = recorded[p[9] == kRcStream ? 1 : 0];
         if ( r.size() < 1000 )
            r.push_back(std::vector<uint8_t>(p, p + length));
      }
      if ( NULL == p )
         usleep(2000);
      if ( NowUs() < nextAttack )
         continue;
      nextAttack += 100000;
      for ( int up = 0; up < (o.auth ? 2 : 1); up++ )
      {
         if ( recorded[up].empty() )
            continue;
         // A packet 16 million ahead in the stream, as a forged command would be.
         std::vector<uint8_t> fake = air::MakePacket(up ? ((kRcStream << 24) | 0x00FFFFF0u) : 0x00FFFFF0u, 64, 7);
         packet_compute_crc(fake.data(), (int)fake.size());
         InjectPackets(fd, fake, kForged);
         sent[up][kForged]++;

         // A recorded packet with a byte changed, its outer CRC valid again (with the seal's
         // mark when the packet carried it).
         const std::vector<uint8_t>& original = recorded[up][recorded[up].size() / 2];
         std::vector<uint8_t> changed = original;
         changed[changed.size() - 20] ^= 0x5A;
         uint32_t crc = base_compute_crc32(changed.data() + 4, (int)changed.size() - 4);
         if ( load_le32(changed.data()) != base_compute_crc32(original.data() + 4, (int)changed.size() - 4) )
            crc ^= RADIO_AUTH_CRC_MARK;
         memcpy(changed.data(), &crc, 4);
         InjectPackets(fd, changed, kAltered);
         sent[up][kAltered]++;

         InjectPackets(fd, recorded[up][(size_t)sent[up][kReplayed] % recorded[up].size()], kReplayed);
         sent[up][kReplayed]++;
      }
   }
   printf("Attacker on wlan2: recorded %zu frames down and %zu up; injected towards the controller %d forged, %d "
          "altered, %d replayed",
          recorded[0].size(), recorded[1].size(), sent[0][kForged], sent[0][kAltered], sent[0][kReplayed]);
   if ( o.auth )
      printf("; towards the vehicle %d forged, %d altered, %d replayed", sent[1][kForged], sent[1][kAltered],
             sent[1][kReplayed]);
   printf("\n");
   fflush(stdout);
   if ( (o.reportFd >= 0) && (write(o.reportFd, sent[0], sizeof(sent[0])) != (ssize_t)sizeof(sent[0])) )
      printf("Attacker: its counts did not reach the controller\n");
   close_wlan_interfaces_for_read();
   close_wlan_interface_for_write(fd);
   return 0;
}

// The radio interfaces of the NIC info file the demo wrote, for the table's names.
std::vector<linkview::InterfaceName> InterfaceNames()
{
   std::vector<linkview::InterfaceName> names;
   for ( int i = 0; i < hardware_get_nics_count(); i++ )
      names.push_back({hardware_get_nic_info(i)->szName, hardware_get_nic_info(i)->szUSBPort});
   return names;
}

} // namespace

int main(int argc, char** argv)
{
   Options o;
   if ( !Parse(argc, argv, &o) )
   {
      Usage();
      return 2;
   }
   std::string error;
   if ( !air::EnterPrivateNetns(&error) || !air::EnterPrivateShm(&error) )
   {
      fprintf(stderr, "zarn_air_demo needs root (network and mount namespaces): %s\n", error.c_str());
      return 1;
   }
   std::string dir = air::MakeInstallDir("air_demo");
   if ( o.attack )
      air::WriteNicFile({"wlan0", "wlan1", "wlan2"});
   else
      air::WriteNicFile({"wlan0", "wlan1"});
   log_init("AirDemoController");

   air::ChannelParams params;
   params.lossRate = o.lossPct / 100.0;
   params.corruptRate = o.corruptPct / 100.0;
   params.duplicateRate = o.dupPct / 100.0;
   params.delayMs = o.delayMs;
   params.seed = (uint32_t)time(NULL);
   air::AirChannel channel(params);
   if ( !channel.AddAdapter("wlan0", &error) || !channel.AddAdapter("wlan1", &error) ||
        (o.attack && !channel.AddAdapter("wlan2", &error)) )
   {
      fprintf(stderr, "cannot create the virtual adapters: %s\n", error.c_str());
      air::RemoveInstallDir(dir);
      return 1;
   }
   channel.Start();

   printf("Virtual air: wlan0 (vehicle) -> wlan1 (controller), %u MHz, signal %d dBm\n", params.frequencyMHz,
          params.signalDbm);
   printf("Channel: loss %g %%, corruption %g %%, duplication %g %%, delay %d ms\n", o.lossPct, o.corruptPct, o.dupPct,
          o.delayMs);
   printf("Link: port %d, %s, %d-byte video packets at %d/s and telemetry at 10/s for %g s, %s\n", kPort,
          o.rate < 0 ? ("MCS " + std::to_string(-o.rate - 1)).c_str() : (std::to_string(o.rate) + " Mb/s").c_str(),
          o.size, o.pps, o.seconds,
          o.pass.empty() ? "not enciphered"
                         : (o.rxPass == o.pass ? "enciphered, same pass phrase on both ends"
                                               : "enciphered, the controller has another pass phrase"));
   if ( o.auth )
      printf("Authenticated: both ends seal and open every packet (key derived from the pass phrase)\n");
   if ( o.attack )
      printf("Attacker: wlan2 records the link and injects forged, altered and replayed frames\n");
   // The statistics segment is in this process's own /dev/shm: a second shell reaches it by
   // entering the mount namespace.
   printf("Watch it from a second shell, as root: nsenter -t %d -m %s --dir %s\n", (int)getpid(), ZARN_LINK_STATS_PATH,
          dir.c_str());
   printf("\n");

   t_shared_mem_rx_port_stats* stats = shared_mem_rx_port_stats_open(0);
   if ( !stats )
   {
      fprintf(stderr, "cannot open the receive statistics segment\n");
      air::RemoveInstallDir(dir);
      return 1;
   }
   shared_mem_rx_port_stats_reset(stats);
   stats->interfacesCount = 2;
   if ( !o.rxPass.empty() )
      spp(o.rxPass.c_str());
   // The controller takes video and telemetry only when bound to its life, and its own remote
   // control, which it never takes, as well: reflected back by an attacker it is refused.
   if ( o.auth )
   {
      radio_auth_set_fresh_stream(0, 1);
      radio_auth_set_fresh_stream(1, 1);
      radio_auth_set_fresh_stream((int)kRcStream, 1);
   }
   if ( o.auth && !radio_auth_enable_from_pass_phrase() )
   {
      fprintf(stderr, "cannot turn the authenticated mode on\n");
      air::RemoveInstallDir(dir);
      return 1;
   }
   int rxIndex = init_wlan_interface_for_read("wlan1", kPort);
   if ( rxIndex < 0 )
   {
      fprintf(stderr, "cannot open wlan1 for capture\n");
      air::RemoveInstallDir(dir);
      return 1;
   }

   // With the mode on the controller sends remote control up, from which the vehicle learns
   // the station its packets are then bound to.
   int rcFd = o.auth ? open_wlan_socket_for_write("wlan1") : -1;
   uint32_t rcIndex = kRcStream << 24;
   uint64_t nextRc = 0;

   // The vehicle and the attacker run until this process closes the write end of the run pipe.
   int run[2] = {-1, -1};
   if ( 0 != pipe(run) )
   {
      fprintf(stderr, "cannot make the run pipe\n");
      air::RemoveInstallDir(dir);
      return 1;
   }
   o.runFd = run[0];
   fflush(stdout);
   const uint64_t vehicleStart = NowUs();
   pid_t vehicle = fork();
   if ( 0 == vehicle )
   {
      close(run[1]);
      _exit(RunVehicle(o));
   }
   pid_t attacker = -1;
   int report[2] = {-1, -1};
   if ( o.attack )
   {
      if ( 0 != pipe(report) )
         report[0] = report[1] = -1;
      attacker = fork();
      if ( 0 == attacker )
      {
         close(run[1]);
         Options a = o;
         a.reportFd = report[1];
         _exit(RunAttacker(a));
      }
      if ( report[1] >= 0 )
         close(report[1]);
   }
   close(run[0]);

   // The rows are those zarn_link_stats shows on a board, one per update, with the time.
   linkview::Monitor monitor(InterfaceNames());
   const std::vector<int> streams = {0, 1};
   printf("%5s %s\n", "time", linkview::TableHeader(streams).c_str());
   uint64_t start = NowUs();
   bool vehicleDone = false;
   uint64_t doneAt = 0;
   linkview::View view, upView;
   double upAt = 0;
   Tally atController;
   // The link runs for the seconds asked, and once it is up (both streams seen) until a reading
   // covers a whole rate window of it in which the vehicle sent (with the attack: two of the
   // attacker's rounds in it), however late a busy machine let the sides start: that reading
   // is the one shown, a reading of the running link whose rates and diagnoses judge the whole
   // window. The window of a reading starts at the newest reading at least kRateWindowMs older,
   // as the viewer takes it. Without such a reading within 10 s more (no link) the last one
   // taken while the sides ran is shown.
   struct Reading
   {
      uint64_t ms;
      bool bothSeen;    // both streams seen since the reset
      int attackFrames; // frames of the attacker the controller got so far
   };
   std::vector<Reading> readings;
   const int kAttackFramesPerRound = 3; // forged, altered and replayed
   const uint64_t runUs = (uint64_t)(o.seconds * 1e6), extraUs = 10000000;
   bool running = true, linkUp = false, covered = false;
   for ( ;; )
   {
      ReceiveAndTally(rxIndex, stats, 20, &atController, 0x3); // video and telemetry
      if ( rcFd >= 0 && !vehicleDone && NowUs() >= nextRc )
      {
         std::vector<uint8_t> p = air::MakePacket(rcIndex++, 40, 3);
         std::vector<uint8_t> f(p.size() + RADIO_MAX_FRAME_HEADERS_LENGTH + RADIO_AUTH_PACKET_OVERHEAD);
         int len = radio_build_packet_sized(f.data(), (int)f.size(), p.data(), (int)p.size(), kPort, 1);
         if ( len > 0 )
            write_packet_to_radio(rcFd, f.data(), len);
         nextRc = NowUs() + 20000;
      }
      if ( shared_mem_update_rx_port_stats(stats, get_current_timestamp_ms(), 0) )
      {
         const uint64_t nowMs = NowUs() / 1000;
         view = monitor.Add(nowMs, *stats);
         Reading reading = {nowMs, false, 0};
         double goodPerSec = 0;
         for ( const linkview::Row& r : view.rows )
         {
            if ( r.index != rxIndex )
               continue;
            printf("%5.1f %s\n", (NowUs() - start) / 1e6, linkview::TableRow(r, streams).c_str());
            reading.bothSeen = r.streamSeen[0] && r.streamSeen[1];
            goodPerSec = r.goodPerSec;
         }
         for ( int k = kForged; k < kAttackKinds; k++ )
            reading.attackFrames += atController.taken[k] + atController.refused[k];
         const Reading* from = NULL;
         for ( const Reading& r : readings )
            if ( r.ms + linkview::kRateWindowMs <= nowMs )
               from = &r;
         const bool whole = (NULL != from) && from->bothSeen && goodPerSec > 0 &&
                            (!o.attack || reading.attackFrames - from->attackFrames >= 2 * kAttackFramesPerRound);
         readings.push_back(reading);
         linkUp = linkUp || reading.bothSeen;
         if ( running && (whole || !covered) )
         {
            upView = view;
            upAt = (NowUs() - start) / 1e6;
         }
         covered = covered || (running && whole);
      }
      const uint64_t elapsed = NowUs() - vehicleStart;
      if ( running && elapsed >= runUs && (covered || !linkUp || elapsed >= runUs + extraUs) )
      {
         close(run[1]);
         running = false;
      }
      if ( attacker > 0 && waitpid(attacker, NULL, WNOHANG) == attacker )
         attacker = -1;
      if ( !vehicleDone && waitpid(vehicle, NULL, WNOHANG) == vehicle )
      {
         vehicleDone = true;
         doneAt = NowUs();
      }
      if ( vehicleDone && attacker < 0 && NowUs() - doneAt > 500000 )
         break;
   }

   // The last reading of the running link as the board's viewer shows it: table, history and
   // diagnoses.
   printf("\nLast reading while the link was up (at %.1f s):\n", upAt);
   setlocale(LC_CTYPE, "");
   for ( const std::string& line : linkview::TableLines(upView, 0 == strcmp(nl_langinfo(CODESET), "UTF-8")) )
      printf("  %s\n", line.c_str());

   const t_rx_interface_stats& e = stats->interfaces[rxIndex];
   air::ChannelCounters& ch = channel.Counters();
   uint32_t lost = e.totalLostPackets;
   uint32_t seen = e.totalGoodPackets + lost;
   printf("\nTotals on wlan1 (radio interface %d) since the reset:\n", rxIndex);
   printf("  good packets      %8u\n", e.totalGoodPackets);
   printf("  lost packets      %8u  (%.1f %% of the packets sent before the last good one)\n", lost,
          seen ? 100.0 * lost / seen : 0.0);
   printf("  short packets     %8u\n", e.totalShortPackets);
   printf("  CRC failed        %8u\n", e.totalCrcFailedPackets);
   printf("  duplicates        %8u\n", e.totalDuplicatePackets);
   for ( int s = 0; s < 2; s++ )
   {
      if ( e.lastPacketIndex[s] == RX_PORT_STATS_NO_PACKET_INDEX )
         printf("  last index        %s -\n", s ? "telemetry" : "video    ");
      else
         printf("  last index        %s %u\n", s ? "telemetry" : "video    ", e.lastPacketIndex[s] & 0x00FFFFFFu);
   }
   if ( o.auth )
   {
      t_radio_auth_counters ac;
      radio_auth_get_counters(&ac);
      printf("  authenticated     %8u opened; refused: %u plain, %u forged, %u replayed or not bound, %u of the "
             "earlier format\n",
             ac.opened, ac.refusedPlain, ac.refusedForged, ac.refusedReplayed, ac.refusedOtherFormat);
   }
   if ( o.attack )
   {
      int sent[kAttackKinds] = {0, 0, 0, 0};
      bool known = report[0] >= 0 && read(report[0], sent, sizeof(sent)) == (ssize_t)sizeof(sent);
      if ( report[0] >= 0 )
         close(report[0]);
      PrintTally("Attack at the controller (wlan1), video and telemetry packets", atController, known ? sent : NULL);
      int taken = atController.taken[kForged] + atController.taken[kAltered] + atController.taken[kReplayed];
      printf("  %s\n", taken ? "the controller took packets of the attacker as good"
                             : "the controller took none of the attacker's packets");
   }
   printf("Channel: %llu frames injected, %llu delivered, %llu dropped, %llu corrupted, %llu duplicated\n",
          (unsigned long long)ch.injected.load(), (unsigned long long)ch.delivered.load(),
          (unsigned long long)ch.dropped.load(), (unsigned long long)ch.corrupted.load(),
          (unsigned long long)ch.duplicated.load());

   // One-way latency of the capture: the same packets at the same rate, each timed from its
   // injection on wlan0 to radio_process_wlan_data_in returning it on wlan1.
   air::LatencyResult latency;
   if ( o.latency )
   {
      // The capture is measured, not the seal: plain packets, whatever the run used.
      radio_auth_disable();
      int txFd = open_wlan_socket_for_write("wlan0");
      air::LatencyParams lp;
      lp.framesPerSecond = o.pps;
      lp.packetLength = o.size;
      lp.port = kPort;
      lp.frames = (int)(o.pps * o.seconds) > 1000 ? (int)(o.pps * o.seconds) : 1000;
      if ( txFd >= 0 )
         latency = air::MeasureCaptureLatency(txFd, {rxIndex}, lp);
   }
   channel.Stop();
   if ( !latency.captures.empty() )
   {
      const air::CaptureFigures& f = latency.captures[0];
      printf("Capture latency (injection on wlan0 to radio_process_wlan_data_in on wlan1, %s, ordinary "
             "scheduling):\n",
             air::LinkSpeedText("wlan1").c_str());
      printf("  %d of %d frames at %d/s: p50 %.0f us, p99 %.0f us, max %.0f us; %u dropped by the capture buffer\n",
             f.received, latency.sent, o.pps, f.p50Us, f.p99Us, f.maxUs, f.captureDrops);
   }

   close_wlan_interfaces_for_read();
   shared_mem_rx_port_stats_close(stats);
   air::RemoveInstallDir(dir);
   return 0;
}
