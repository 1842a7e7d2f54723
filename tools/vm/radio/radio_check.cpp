// zarn_vm_radio_check: the radio checks of the radio guest (tools/vm/radio-guest.sh). Runs in a
// guest whose kernel has mac80211_hwsim radios in monitor mode (the guest's init sets them up),
// in an install directory of its own, and drives them through the library's public API only:
// discovery, frequency switching with the real iw, injection at every rate with both transmit
// header forms (the rate on the air read back by the receiver and by tcpdump), the receive parse
// against tcpdump's decode, the own-frame echo, the receive statistics read by zarn_link_stats,
// and the authenticated link. One line per check, "check NAME: pass|FAIL what", then a summary
// line "radio checks: N passed, M failed"; exit status 1 when a check failed.
//   zarn_vm_radio_check PATH-OF-zarn_link_stats
// Counts and fields only: waits end when the expected frames are in (or after seconds without
// any), and no duration is ever judged.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <pcap/pcap.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <zarn/base.h>
#include <zarn/encr.h>
#include <zarn/hardware.h>
#include <zarn/launchers.h>
#include <zarn/radiolink.h>
#include <zarn/radiopackets2.h>
#include <zarn/shared_mem.h>

namespace {

int g_Passed = 0;
int g_Failed = 0;

void Check(const char* name, bool ok, const char* format, ...) __attribute__((format(printf, 3, 4)));
void Check(const char* name, bool ok, const char* format, ...)
{
   char text[1024];
   va_list args;
   va_start(args, format);
   vsnprintf(text, sizeof(text), format, args);
   va_end(args);
   printf("check %s: %s %s\n", name, ok ? "pass" : "FAIL", text);
   fflush(stdout);
   (ok ? g_Passed : g_Failed)++;
}

std::string Run(const std::string& command)
{
   std::string out;
   FILE* f = popen(command.c_str(), "r");
   if ( NULL == f )
      return out;
   char buf[4096];
   size_t n;
   while ( (n = fread(buf, 1, sizeof(buf), f)) > 0 )
      out.append(buf, n);
   pclose(f);
   return out;
}

// The wireless interfaces as the kernel lists them: /sys/class/net entries with a phy80211 link.
std::map<std::string, int> KernelRadios()
{
   std::map<std::string, int> radios;
   DIR* d = opendir("/sys/class/net");
   if ( NULL == d )
      return radios;
   while ( struct dirent* e = readdir(d) )
   {
      if ( e->d_name[0] == '.' )
         continue;
      char path[512], target[256];
      snprintf(path, sizeof(path), "/sys/class/net/%s/phy80211", e->d_name);
      ssize_t n = readlink(path, target, sizeof(target) - 1);
      if ( n <= 0 )
         continue;
      target[n] = 0;
      const char* phy = strrchr(target, '/');
      phy = phy ? phy + 1 : target;
      radios[e->d_name] = (0 == strncmp(phy, "phy", 3)) ? atoi(phy + 3) : -1;
   }
   closedir(d);
   return radios;
}

std::string ReadLine(const std::string& path)
{
   FILE* f = fopen(path.c_str(), "r");
   if ( NULL == f )
      return "";
   char buf[256] = {0};
   if ( NULL == fgets(buf, sizeof(buf), f) )
      buf[0] = 0;
   fclose(f);
   std::string s(buf);
   while ( !s.empty() && (s.back() == '\n' || s.back() == ' ') )
      s.pop_back();
   return s;
}

// The frequency iw reports for an interface ("channel 6 (2437 MHz)"), 0 when none.
int IwFrequency(const std::string& name)
{
   std::string out = Run("iw dev " + name + " info");
   size_t at = out.find(" MHz)");
   if ( at == std::string::npos )
      return 0;
   size_t open = out.rfind('(', at);
   return (open == std::string::npos) ? 0 : atoi(out.c_str() + open + 1);
}

int Index(const char* name)
{
   return hardware_get_nic_index_by_name(name);
}

// One packet of the link: a 24-byte header and a payload that tells the packet apart.
std::vector<uint8_t> MakePacket(uint32_t index, int totalLength)
{
   std::vector<uint8_t> p(totalLength, 0);
   t_packet_header h;
   memset(&h, 0, sizeof(h));
   h.packet_tag = 0x21;
   h.stream_packet_idx = index;
   h.headers_length = sizeof(t_packet_header);
   h.total_length = (uint16_t)totalLength;
   h.aux_value = (uint16_t)(index & 0xFF);
   memcpy(p.data(), &h, sizeof(h));
   for ( int i = (int)sizeof(h); i < totalLength; i++ )
      p[i] = (uint8_t)(index * 7 + i);
   return p;
}

// Builds and injects one frame; damage > 0 flips a payload byte of the frame after it was built.
bool SendPacket(int fd, int port, uint32_t index, int length, bool damage = false)
{
   std::vector<uint8_t> p = MakePacket(index, length);
   std::vector<uint8_t> frame(length + RADIO_MAX_FRAME_HEADERS_LENGTH + RADIO_AUTH_PACKET_OVERHEAD);
   int n = radio_build_packet(frame.data(), p.data(), (int)p.size(), port, 0);
   if ( damage )
      frame[n - 3] ^= 0x40;
   return 1 == write_packet_to_radio(fd, frame.data(), n);
}

struct RxFrame
{
   int frequency, channelFlags, rate, signal, antenna, flags;
   int goodPackets;
};

// Drains the capture of an interface until `expected` frames are in or nothing came for idleMs;
// every frame's radio fields (from the interface record) and its packet checks are kept.
std::vector<RxFrame> Receive(int nic, size_t expected, t_shared_mem_rx_port_stats* stats, int idleMs = 3000)
{
   std::vector<RxFrame> frames;
   hw_nic_info_t* p = hardware_get_nic_info(nic);
   if ( NULL == p )
      return frames;
   bool idle = false;
   for ( ;; )
   {
      for ( ;; )
      {
         int length = 0;
         uint8_t* packet = radio_process_wlan_data_in(nic, &length);
         if ( NULL == packet )
            break;
         RxFrame f = {p->rxChannelFrequency, p->rxChannelFlags,  p->rxRate, p->rxSignalDbm,
                      p->rxAntenna - 1,      p->rxRadiotapFlags, 0};
         while ( length > 0 )
         {
            int used = packet_process_and_check(nic, packet, length, stats, NULL);
            if ( used <= 0 )
               break;
            f.goodPackets++;
            packet += used;
            length -= used;
         }
         frames.push_back(f);
         if ( NULL != stats )
            shared_mem_update_rx_port_stats(stats, get_current_timestamp_ms(), 0);
      }
      if ( frames.size() >= expected || idle )
         break;
      // After a quiet wait the capture is read once more: a guest that the loaded host held up
      // may see its wait end before the frames that were already on their way are queued.
      struct pollfd pfd = {p->captureSelectableFd, POLLIN, 0};
      idle = (poll(&pfd, 1, idleMs) <= 0);
   }
   return frames;
}

// ---------------------------------------------------------------------------------------------
void CheckDiscovery()
{
   std::map<std::string, int> kernel = KernelRadios();
   int ok = hardware_enumerate_nics();
   int count = hardware_get_nics_count();
   std::set<std::string> listed;
   std::string names, problems;
   for ( int i = 0; i < count; i++ )
   {
      hw_nic_info_t* p = hardware_get_nic_info(i);
      listed.insert(p->szName);
      names += std::string(names.empty() ? "" : " ") + p->szName;
      auto k = kernel.find(p->szName);
      if ( k == kernel.end() )
      {
         problems += std::string(" ") + p->szName + " is no wireless device;";
         continue;
      }
      if ( p->phyIndex != k->second )
         problems += std::string(" ") + p->szName + " phy " + std::to_string(p->phyIndex) + " is phy" +
                     std::to_string(k->second) + ";";
      if ( p->supportedBands != (2 | 8) )
         problems += std::string(" ") + p->szName + " bands " + std::to_string(p->supportedBands) + ";";
      std::string mac = ReadLine(std::string("/sys/class/net/") + p->szName + "/address");
      mac.erase(std::remove(mac.begin(), mac.end(), ':'), mac.end());
      std::transform(mac.begin(), mac.end(), mac.begin(), ::toupper);
      if ( mac != p->szMAC )
         problems += std::string(" ") + p->szName + " MAC " + p->szMAC + " is " + mac + ";";
   }
   for ( auto& k : kernel )
      if ( !listed.count(k.first) )
         problems += " " + k.first + " missing;";
   struct stat st;
   bool hasHwsim0 = (0 == stat("/sys/class/net/hwsim0", &st));
   Check("discovery", ok == 1 && problems.empty() && hasHwsim0,
         "%d radios listed (%s) of %zu wireless interfaces; hwsim0 %s; phy, bands 2.4+5.8 GHz, MAC as sysfs%s", count,
         names.c_str(), kernel.size(), hasHwsim0 ? "present and left out" : "ABSENT", problems.c_str());
}

void CheckFrequencySwitch()
{
   std::string problems;
   int all = launch_set_frequency(-1, 2437);
   for ( int i = 0; i < hardware_get_nics_count(); i++ )
   {
      hw_nic_info_t* p = hardware_get_nic_info(i);
      int iw = IwFrequency(p->szName);
      if ( p->currentFrequency != 2437 || p->frequencySwitchFailed || iw != 2437 )
         problems += std::string(" ") + p->szName + " record " + std::to_string(p->currentFrequency) + " iw " +
                     std::to_string(iw) + ";";
   }
   Check("frequency-all", all == 1 && problems.empty(), "all radios to 2437 MHz: result %d, records and iw agree%s",
         all, problems.c_str());

   int i = Index("wlan0");
   hw_nic_info_t* p = hardware_get_nic_info(i);
   int refused = launch_set_frequency(i, 2512);
   Check("frequency-refused-band",
         refused == 0 && p->frequencySwitchFailed == 1 && p->lastFailedFrequency == 2512 &&
            p->currentFrequency == 2437 && IwFrequency("wlan0") == 2437,
         "2512 MHz (2.5 GHz band, not supported): result %d, failed %d, last failed %d, current %d, iw %d", refused,
         p->frequencySwitchFailed, p->lastFailedFrequency, p->currentFrequency, IwFrequency("wlan0"));

   // 2486 MHz is inside the 2.4 GHz band of the tables but no channel: iw runs and the kernel refuses.
   int failed = launch_set_frequency(i, 2486);
   Check("frequency-failed-command",
         failed == 0 && p->frequencySwitchFailed == 1 && p->lastFailedFrequency == 2486 && p->currentFrequency == 0 &&
            IwFrequency("wlan0") == 2437,
         "2486 MHz (iw fails): result %d, failed %d, last failed %d, current %d, iw %d", failed,
         p->frequencySwitchFailed, p->lastFailedFrequency, p->currentFrequency, IwFrequency("wlan0"));

   int again = launch_set_frequency(i, 2437);
   Check("frequency-after-failure",
         again == 1 && p->frequencySwitchFailed == 0 && p->lastFailedFrequency == 0 && p->currentFrequency == 2437 &&
            IwFrequency("wlan0") == 2437,
         "2437 MHz again after the failure: result %d, failed %d, current %d", again, p->frequencySwitchFailed,
         p->currentFrequency);
}

// One rate case: how it is asked (data rate value, frame flags) and what must be on the air.
struct RateCase
{
   int frequency;
   int datarate;    // the library's data rate value: Mb/s (5 = 5.5), or -(MCS + 1)
   int frameFlags;  // 0x01: the MCS transmit header
   int airRate2;    // legacy: the rate in 500 kb/s units on the air; -1 for MCS
   int airMcs;      // MCS index on the air; -1 for legacy
   const char* tag; // "legacy" or "mcs" header form
};

std::vector<RateCase> RateCases()
{
   std::vector<RateCase> cases;
   const int legacy[] = {1, 2, 5, 11, 6, 9, 12, 18, 24, 36, 48, 54};
   for ( int r : legacy )
      cases.push_back({2437, r, 0x40, r == 5 ? 11 : 2 * r, -1, "legacy"});
   for ( int m = 0; m < 8; m++ )
      cases.push_back({2437, -(m + 1), 0x41, -1, m, "mcs"});
   // At 5 GHz only MCS: this kernel maps injected legacy rates there through the 2.4 GHz table
   // (6 Mb/s leaves at 24 Mb/s, 24-54 Mb/s are dropped with a WARNING per frame).
   for ( int m = 0; m < 8; m++ )
      cases.push_back({5745, -(m + 1), 0x41, -1, m, "mcs"});
   return cases;
}

// tcpdump's decode of one frame's radiotap header.
struct Decoded
{
   int frequency = 0, rate2 = -1, mcs = -1, signal = 0, antenna = -1;
   int flags = 0;    // the radiotap Flags bits tcpdump names (it does not show 0x10, FCS at end)
   std::string band; // "11a", "11b", "11g" or "11n" after the frequency
};

// The radiotap Flags bits tcpdump names, and the words it prints for them.
const struct
{
   int bit;
   const char* word;
} kFlagWords[] = {
   {0x01, " CFP "}, {0x02, " short preamble "}, {0x04, " wep "}, {0x08, " fragmented "}, {0x40, " bad-fcs "}};

// What tcpdump prints after the frequency for a legacy frame's channel flags (2 GHz 0x0080,
// 5 GHz 0x0100, OFDM 0x0040, CCK 0x0020, dynamic CCK-OFDM 0x0400); an MCS frame is "11n".
std::string BandLabel(int channelFlags)
{
   if ( (channelFlags & 0x0140) == 0x0140 )
      return "11a";
   if ( (channelFlags & 0x00C0) == 0x00C0 || (channelFlags & 0x0480) == 0x0480 )
      return "11g";
   if ( (channelFlags & 0x00A0) == 0x00A0 )
      return "11b";
   return "";
}

// Decodes the frames of a capture file; *other gets tcpdump's first line that is no frame.
std::vector<Decoded> TcpdumpDecode(const std::string& file, std::string* other)
{
   std::vector<Decoded> out;
   std::string text = Run("tcpdump -Z root -r " + file + " -nn -e -v 2>&1");
   size_t pos = 0;
   while ( pos < text.size() )
   {
      size_t end = text.find('\n', pos);
      if ( end == std::string::npos )
         end = text.size();
      std::string line = text.substr(pos, end - pos);
      pos = end + 1;
      if ( line.find(" MHz") == std::string::npos )
      {
         if ( other->empty() && line.find("reading from file") == std::string::npos )
            *other = line;
         continue;
      }
      Decoded d;
      const char* s = line.c_str();
      for ( const char* c = s; (c = strstr(c, " MHz")) != NULL; c++ )
      {
         const char* b = c;
         while ( b > s && b[-1] >= '0' && b[-1] <= '9' )
            b--;
         if ( b < c && (b == s || b[-1] == ' ') && c - b == 4 )
            d.frequency = atoi(b);
      }
      const char* r = strstr(s, " Mb/s");
      if ( r )
      {
         const char* b = r;
         while ( b > s && (b[-1] == '.' || (b[-1] >= '0' && b[-1] <= '9')) )
            b--;
         d.rate2 = (int)(atof(b) * 2 + 0.5);
      }
      // An HT frame shows the MCS index beside the rate it stands for ("6.5 Mb/s MCS 0").
      const char* m = strstr(s, "MCS ");
      if ( m )
      {
         d.mcs = atoi(m + 4);
         d.rate2 = -1;
      }
      const char* g = strstr(s, "dBm signal");
      if ( g )
      {
         const char* b = g;
         while ( b > s && (b[-1] == '-' || (b[-1] >= '0' && b[-1] <= '9')) )
            b--;
         d.signal = atoi(b);
      }
      const char* a = strstr(s, "antenna ");
      if ( a )
         d.antenna = atoi(a + 8);
      for ( const auto& w : kFlagWords )
         if ( strstr(s, w.word) )
            d.flags |= w.bit;
      const char* mhz = strstr(s, " MHz ");
      if ( mhz )
      {
         char band[16] = {0};
         if ( 1 == sscanf(mhz + 5, "%15s", band) && band[0] == '1' )
            d.band = band;
      }
      out.push_back(d);
   }
   return out;
}

// tcpdump writing the frames of an interface to a file; it ends by itself after count frames.
pid_t StartTcpdump(const char* interfaceName, const char* file, int count)
{
   std::string c = std::to_string(count);
   pid_t pid = fork();
   if ( pid == 0 )
   {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execlp("tcpdump", "tcpdump", "-Z", "root", "-i", interfaceName, "-U", "-s", "0", "-c", c.c_str(), "-w", file,
             (char*)NULL);
      _exit(127);
   }
   // Listening once its file exists with the capture header written.
   struct stat st;
   for ( int i = 0; i < 600 && (stat(file, &st) != 0 || st.st_size < 24); i++ )
      usleep(50 * 1000);
   return pid;
}

// Waits for tcpdump to take its frames (it may lag behind the library's capture), at most
// seconds without progress, then stops it.
void StopTcpdump(pid_t pid, const char* file)
{
   if ( pid <= 0 )
      return;
   off_t last = -1;
   int still = 0;
   int status;
   while ( waitpid(pid, &status, WNOHANG) == 0 )
   {
      struct stat st;
      off_t size = (stat(file, &st) == 0) ? st.st_size : 0;
      still = (size == last) ? still + 1 : 0;
      last = size;
      if ( still >= 50 )
      {
         kill(pid, SIGINT);
         waitpid(pid, &status, 0);
         break;
      }
      usleep(100 * 1000);
   }
}

void CheckRatesAndParse(int tx, int rxNic)
{
   const int kPerCase = 20;
   std::vector<RateCase> cases = RateCases();
   std::vector<RxFrame> received;
   std::vector<int> caseOfFrame;
   pid_t dump = StartTcpdump("wlan1", "/tmp/rates.pcap", (int)cases.size() * kPerCase);
   int frequency = 0, port = 0;
   std::string wrong;
   int casesOk = 0, sent = 0, got = 0;
   for ( size_t c = 0; c < cases.size(); c++ )
   {
      const RateCase& rc = cases[c];
      if ( rc.frequency != frequency )
      {
         frequency = rc.frequency;
         launch_set_frequency(-1, frequency);
      }
      port = 1 + (int)c;
      open_wlan_interface_port_for_read("wlan1", port);
      radio_set_out_datarate(rc.datarate);
      radio_set_frames_flags(rc.frameFlags);
      int n = 0;
      for ( int i = 0; i < kPerCase; i++ )
         n += SendPacket(tx, port, (uint32_t)i, 200) ? 1 : 0;
      std::vector<RxFrame> frames = Receive(rxNic, kPerCase, NULL);
      close_wlan_interface_for_read(rxNic);
      sent += n;
      got += (int)frames.size();
      int good = 0;
      for ( auto& f : frames )
      {
         good += f.goodPackets;
         received.push_back(f);
         caseOfFrame.push_back((int)c);
      }
      bool rateOk = true;
      if ( rc.airRate2 >= 0 )
         for ( auto& f : frames )
            rateOk = rateOk && (f.rate == rc.airRate2);
      if ( n == kPerCase && good == kPerCase && (int)frames.size() == kPerCase && rateOk )
         casesOk++;
      else
         wrong += " " + std::to_string(rc.frequency) + "/" + rc.tag + "/" + std::to_string(rc.datarate) + ":sent " +
                  std::to_string(n) + " good " + std::to_string(good) + (rateOk ? "" : " rate wrong") + ";";
   }
   StopTcpdump(dump, "/tmp/rates.pcap");
   radio_set_out_datarate(0);
   radio_set_frames_flags(0x40);
   launch_set_frequency(-1, 2437);
   Check("injection-rates", casesOk == (int)cases.size(),
         "%d of %zu cases (legacy header 12 rates and MCS header MCS 0-7 at 2437 MHz, MCS 0-7 at 5745 MHz; "
         "legacy at 5745 MHz not asked: this kernel maps it through the 2.4 GHz table), %d of %d packets%s",
         casesOk, cases.size(), got, sent, wrong.c_str());

   // The rate on the air as an independent decoder reads it, and the library's parse of every
   // frame against the same decode, field by field.
   std::string other, first, firstField;
   std::vector<Decoded> decoded = TcpdumpDecode("/tmp/rates.pcap", &other);
   if ( decoded.size() != received.size() && !other.empty() )
      first += " tcpdump: " + other.substr(0, 200);
   int rateMismatch = 0, fieldMismatch = 0;
   size_t n = std::min(decoded.size(), received.size());
   for ( size_t i = 0; i < n; i++ )
   {
      const RateCase& rc = cases[caseOfFrame[i]];
      const Decoded& d = decoded[i];
      const RxFrame& f = received[i];
      bool rateOk = (rc.airMcs >= 0) ? (d.mcs == rc.airMcs && d.rate2 < 0) : (d.rate2 == rc.airRate2 && d.mcs < 0);
      if ( !rateOk )
      {
         if ( rateMismatch++ == 0 )
            first += " first rate mismatch at frame " + std::to_string(i) + " (asked " + std::to_string(rc.datarate) +
                     ", tcpdump rate " + std::to_string(d.rate2) + "/2 MCS " + std::to_string(d.mcs) + ");";
      }
      const std::string band = (rc.airMcs >= 0) ? "11n" : BandLabel(f.channelFlags);
      bool fieldsOk = d.frequency == f.frequency && d.signal == f.signal && d.antenna == f.antenna &&
                      d.flags == (f.flags & 0x4F) && d.band == band && (rc.airRate2 < 0 || d.rate2 == f.rate) &&
                      f.frequency == rc.frequency;
      if ( !fieldsOk && fieldMismatch++ == 0 )
         firstField = " first mismatch at frame " + std::to_string(i) + " (library " + std::to_string(f.frequency) +
                      " MHz " + band + " flags " + std::to_string(f.flags) + " " + std::to_string(f.signal) +
                      " dBm antenna " + std::to_string(f.antenna) + " rate " + std::to_string(f.rate) + "; tcpdump " +
                      std::to_string(d.frequency) + " MHz " + d.band + " flags " + std::to_string(d.flags) + " " +
                      std::to_string(d.signal) + " dBm antenna " + std::to_string(d.antenna) + " rate " +
                      std::to_string(d.rate2) + ")";
   }
   Check("rate-on-air", decoded.size() == received.size() && rateMismatch == 0 && n > 0,
         "tcpdump decoded %zu frames of %zu received; rate or MCS as asked on %zu, wrong on %d%s", decoded.size(),
         received.size(), n - rateMismatch, rateMismatch, first.c_str());
   Check("receive-parse", decoded.size() == received.size() && fieldMismatch == 0 && n > 0,
         "library parse and tcpdump agree on frequency, channel flags (band label), flags, signal, antenna and "
         "legacy rate in %zu of %zu frames%s",
         n - fieldMismatch, n, firstField.c_str());
}

// Frames with the kernel's TX flags in the injecting interface's own capture (its TX-status copies),
// counted through libpcap directly.
int CountOwnEchoes(pcap_t* raw)
{
   int echoes = 0;
   struct pcap_pkthdr* h;
   const u_char* d;
   while ( pcap_next_ex(raw, &h, &d) == 1 )
   {
      if ( h->caplen >= 8 && (d[4] | d[5] << 8 | d[6] << 16 | (uint32_t)d[7] << 24) & (1u << 15) )
         echoes++;
   }
   return echoes;
}

void CheckOwnEcho(int tx0, int tx1)
{
   const int kCount = 20, kPort = 50;
   int nic0 = Index("wlan0"), nic1 = Index("wlan1");
   t_shared_mem_rx_port_stats stats;
   shared_mem_rx_port_stats_reset(&stats);
   stats.interfacesCount = hardware_get_nics_count();
   open_wlan_interface_port_for_read("wlan0", kPort);
   open_wlan_interface_port_for_read("wlan1", kPort);
   char err[PCAP_ERRBUF_SIZE] = {0};
   pcap_t* raw = pcap_open_live("wlan0", 2350, 0, 100, err);
   if ( raw )
   {
      // The kernel's copies come in; the injected frames themselves go out (and carry TX flags too).
      pcap_setdirection(raw, PCAP_D_IN);
      pcap_setnonblock(raw, 1, err);
   }

   for ( int i = 0; i < kCount; i++ )
      SendPacket(tx0, kPort, (uint32_t)i, 100);
   std::vector<RxFrame> atPeer = Receive(nic1, kCount, &stats);
   std::vector<RxFrame> atSelf = Receive(nic0, 1, &stats, 1000);
   usleep(200 * 1000);
   int echoes = raw ? CountOwnEchoes(raw) : -1;
   Check("own-echo",
         atPeer.size() == (size_t)kCount && atSelf.empty() && stats.interfaces[nic0].totalGoodPackets == 0 &&
            echoes == kCount,
         "wlan0 injected %d: the kernel echoed %d to wlan0 (TX flags), the library delivered %zu there and "
         "counted %u; wlan1 received %zu",
         kCount, echoes, atSelf.size(), stats.interfaces[nic0].totalGoodPackets, atPeer.size());

   // A peer's frames on the same channel reach wlan0 untouched.
   for ( int i = 0; i < kCount; i++ )
      SendPacket(tx1, kPort, (uint32_t)(100 + i), 100);
   std::vector<RxFrame> fromPeer = Receive(nic0, kCount, &stats);
   int good = 0;
   for ( auto& f : fromPeer )
      good += f.goodPackets;
   std::vector<RxFrame> ownAtPeer = Receive(nic1, 1, &stats, 1000);
   Check("peer-frames",
         good == kCount && stats.interfaces[nic0].totalGoodPackets == (uint32_t)kCount && ownAtPeer.empty(),
         "wlan1 injected %d: wlan0 received %d good (counted %u), wlan1's own capture %zu", kCount, good,
         stats.interfaces[nic0].totalGoodPackets, ownAtPeer.size());
   if ( raw )
      pcap_close(raw);
   close_wlan_interface_for_read(nic0);
   close_wlan_interface_for_read(nic1);
}

// The value after "key": in text from position from on, or -1.
long JsonNumber(const std::string& text, size_t from, const char* key)
{
   std::string k = std::string("\"") + key + "\":";
   size_t at = text.find(k, from);
   if ( at == std::string::npos )
      return -1;
   at += k.size();
   while ( at < text.size() && text[at] == ' ' )
      at++;
   return strtol(text.c_str() + at, NULL, 10);
}

void CheckStatistics(int tx, const char* linkStats)
{
   const int kPackets = 200, kPort = 60, kDamaged = 5;
   int nic1 = Index("wlan1");
   t_shared_mem_rx_port_stats* stats = shared_mem_rx_port_stats_open(0);
   if ( NULL == stats )
   {
      Check("receive-statistics", false, "the statistics segment cannot be created");
      return;
   }
   shared_mem_rx_port_stats_reset(stats);
   stats->interfacesCount = hardware_get_nics_count();
   open_wlan_interface_port_for_read("wlan1", kPort);
   // Loss made here: every tenth index (3, 13, ... 193) is never sent; five frames are damaged.
   int frames = 0;
   for ( int i = 0; i < kPackets; i++ )
   {
      if ( i % 10 == 3 )
         continue;
      SendPacket(tx, kPort, (1u << 24) | (uint32_t)i, 300);
      frames++;
   }
   for ( int i = 0; i < kDamaged; i++ )
      SendPacket(tx, kPort, (1u << 24) | (uint32_t)(kPackets + i), 300, true);
   frames += kDamaged;
   std::vector<RxFrame> got = Receive(nic1, (size_t)frames, stats);
   shared_mem_update_rx_port_stats(stats, get_current_timestamp_ms() + 1000, 0);
   const t_rx_interface_stats& e = stats->interfaces[nic1];
   const uint32_t good = kPackets - kPackets / 10, lost = kPackets / 10;
   Check("receive-statistics",
         e.totalGoodPackets == good && e.totalLostPackets == lost && e.totalCrcFailedPackets == (uint32_t)kDamaged &&
            got.size() == (size_t)frames,
         "%zu frames of %d: good %u (of %u), lost %u (of %u), CRC failed %u (of %d)", got.size(), frames,
         e.totalGoodPackets, good, e.totalLostPackets, lost, e.totalCrcFailedPackets, kDamaged);

   // zarn_link_stats reads the same segment of this running receiver, and the interface names
   // from the NIC info file that discovery wrote.
   std::string json = Run(std::string(linkStats) + " --once --json 2>&1");
   size_t at = json.find("\"name\": \"wlan1\"");
   if ( at == std::string::npos )
      at = json.find("\"name\":\"wlan1\"");
   long jg = -1, jl = -1, jc = -1;
   if ( at != std::string::npos )
   {
      size_t totals = json.find("\"totals\"", at);
      jg = JsonNumber(json, totals, "good");
      jl = JsonNumber(json, totals, "lost");
      jc = JsonNumber(json, totals, "crc_failed");
   }
   Check("link-stats", jg == (long)good && jl == (long)lost && jc == kDamaged,
         "zarn_link_stats --once --json on wlan1: good %ld, lost %ld, crc_failed %ld%s", jg, jl, jc,
         at == std::string::npos ? (" (no wlan1 in: " + json.substr(0, 300) + ")").c_str() : "");
   close_wlan_interface_for_read(nic1);
   shared_mem_rx_port_stats_close(stats);
}

void CheckAuthenticatedLink(int tx)
{
   const int kPackets = 30, kPort = 70;
   int nic1 = Index("wlan1");
   uint8_t key[RADIO_AUTH_KEY_LENGTH];
   for ( int i = 0; i < RADIO_AUTH_KEY_LENGTH; i++ )
      key[i] = (uint8_t)(i * 37 + 11);
   if ( 1 != radio_auth_enable_with_key(key, sizeof(key)) )
   {
      Check("authenticated-link", false, "the mode does not turn on");
      return;
   }
   open_wlan_interface_port_for_read("wlan1", kPort);
   for ( int i = 0; i < kPackets; i++ )
      SendPacket(tx, kPort, (uint32_t)i, 400);
   // A forged frame: a payload byte of a sealed packet changed and its marked CRC made right
   // again, so that only the tag can tell.
   std::vector<uint8_t> frame(400 + RADIO_MAX_FRAME_HEADERS_LENGTH + RADIO_AUTH_PACKET_OVERHEAD);
   std::vector<uint8_t> p = MakePacket(kPackets, 400);
   int n = radio_build_packet(frame.data(), p.data(), (int)p.size(), kPort, 0);
   const int sealed = 400 + RADIO_AUTH_PACKET_OVERHEAD;
   uint8_t* packet = frame.data() + n - sealed;
   packet[40] ^= 0x01;
   packet_compute_crc(packet, sealed);
   for ( int b = 0; b < 4; b++ )
      packet[b] ^= (uint8_t)(RADIO_AUTH_CRC_MARK >> (8 * b));
   write_packet_to_radio(tx, frame.data(), n);
   // A sealed frame sent twice: the copy is a repeat.
   p = MakePacket(kPackets + 1, 400);
   n = radio_build_packet(frame.data(), p.data(), (int)p.size(), kPort, 0);
   write_packet_to_radio(tx, frame.data(), n);
   write_packet_to_radio(tx, frame.data(), n);
   std::vector<RxFrame> got = Receive(nic1, kPackets + 3, NULL);
   int good = 0;
   for ( auto& f : got )
      good += f.goodPackets;
   t_radio_auth_counters c;
   radio_auth_get_counters(&c);
   Check("authenticated-link",
         good == kPackets + 1 && c.opened == (uint32_t)kPackets + 1 && c.refusedForged == 1 &&
            got.size() == (size_t)kPackets + 3,
         "%zu frames: %d packets opened (counter %u) of %d sealed, forged refused %u, the repeat refused", got.size(),
         good, c.opened, kPackets + 1, c.refusedForged);
   radio_auth_disable();
   close_wlan_interface_for_read(nic1);
}

} // namespace

int main(int argc, char** argv)
{
   if ( argc < 2 )
   {
      fprintf(stderr, "usage: zarn_vm_radio_check PATH-OF-zarn_link_stats\n");
      return 2;
   }
   mkdir("config", 0755);
   mkdir("logs", 0755);
   mkdir("tmp", 0755);
   log_init("VmRadioCheck");
   log_disable_stdout();

   CheckDiscovery();
   if ( Index("wlan0") < 0 || Index("wlan1") < 0 )
   {
      Check("radios", false, "wlan0 and wlan1 are not both in the radio list; the link checks cannot run");
      printf("radio checks: %d passed, %d failed\n", g_Passed, g_Failed);
      return 1;
   }
   CheckFrequencySwitch();
   int tx0 = open_wlan_socket_for_write("wlan0");
   int tx1 = open_wlan_socket_for_write("wlan1");
   if ( tx0 < 0 || tx1 < 0 )
      Check("injection-sockets", false, "wlan0 %d, wlan1 %d", tx0, tx1);
   else
   {
      CheckRatesAndParse(tx0, Index("wlan1"));
      CheckOwnEcho(tx0, tx1);
      CheckStatistics(tx0, argv[1]);
      CheckAuthenticatedLink(tx0);
   }
   printf("radio checks: %d passed, %d failed\n", g_Passed, g_Failed);
   return g_Failed ? 1 : 0;
}
