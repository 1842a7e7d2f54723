/*
 * Joins TAP devices into one simulated radio channel and builds the radiotap headers its frames
 * carry. PumpOnce, run by the background thread or directly by the caller, reads injected frames
 * and passes them to _HandleInjected, which draws the impairments per receiving adapter. _Deliver
 * then writes a frame at once or queues it until _FlushDue finds it due. m_Lock is not recursive,
 * and _HandleInjected, _LinkFor, _Deliver and _FlushDue run with it already held. The namespace
 * functions belong before AddAdapter, because a device is created in the namespace current at that
 * moment.
 */
#include "air_channel.h"

#include <fcntl.h>
#include <linux/ethtool.h>
#include <linux/if_tun.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

#include "core/byte_order.h"
#include "radio/radiotap_fields.h"

// The radiotap link type of the kernel (include/uapi/linux/if_arp.h).
#ifndef ARPHRD_IEEE80211_RADIOTAP
#define ARPHRD_IEEE80211_RADIOTAP 803
#endif

namespace air {

static uint64_t NowUs()
{
   // The monotonic clock keeps due times valid when the wall clock is set.
   struct timespec t;
   clock_gettime(CLOCK_MONOTONIC, &t);
   return (uint64_t)t.tv_sec * 1000000ull + (uint64_t)t.tv_nsec / 1000ull;
}

// One request on a network interface through a datagram socket; the error names the request.
static bool InterfaceIoctl(const std::string& name, unsigned long request, const char* what, struct ifreq* ifr,
                           std::string* error)
{
   int s = socket(AF_INET, SOCK_DGRAM, 0);
   if ( s < 0 )
   {
      *error = "socket: " + std::string(strerror(errno));
      return false;
   }
   // Callers zero the request first, so copying at most IFNAMSIZ - 1 bytes leaves the name
   // terminated; a longer name is cut.
   strncpy(ifr->ifr_name, name.c_str(), IFNAMSIZ - 1);
   bool ok = (ioctl(s, request, ifr) == 0);
   if ( !ok )
      *error = std::string(what) + " " + name + ": " + strerror(errno);
   // Closed only after the error text is built, since close may change errno.
   close(s);
   return ok;
}

// Reads the current flags first and ORs the new ones in, because SIOCSIFFLAGS replaces the whole
// set.
static bool SetLinkFlags(const std::string& name, short add, std::string* error)
{
   struct ifreq ifr;
   memset(&ifr, 0, sizeof(ifr));
   if ( !InterfaceIoctl(name, SIOCGIFFLAGS, "SIOCGIFFLAGS", &ifr, error) )
      return false;
   ifr.ifr_flags |= add;
   return InterfaceIoctl(name, SIOCSIFFLAGS, "SIOCSIFFLAGS", &ifr, error);
}

static bool SetMtu(const std::string& name, int mtu, std::string* error)
{
   struct ifreq ifr;
   memset(&ifr, 0, sizeof(ifr));
   ifr.ifr_mtu = mtu;
   return InterfaceIoctl(name, SIOCSIFMTU, "SIOCSIFMTU", &ifr, error);
}

// Sets what the device reports through ethtool as its link speed (full duplex).
static bool SetLinkSpeed(const std::string& name, int mbps, std::string* error)
{
   struct ethtool_cmd cmd;
   memset(&cmd, 0, sizeof(cmd));
   // Reading the settings first fills the fields not changed here, so the set request below hands
   // them back as they were.
   cmd.cmd = ETHTOOL_GSET;
   struct ifreq ifr;
   memset(&ifr, 0, sizeof(ifr));
   ifr.ifr_data = (char*)&cmd;
   if ( !InterfaceIoctl(name, SIOCETHTOOL, "ethtool speed", &ifr, error) )
      return false;
   cmd.cmd = ETHTOOL_SSET;
   ethtool_cmd_speed_set(&cmd, (uint32_t)mbps);
   cmd.duplex = DUPLEX_FULL;
   return InterfaceIoctl(name, SIOCETHTOOL, "ethtool speed", &ifr, error);
}

// Frames injected on an adapter wait in its transmit queue until the channel reads them.
static bool SetTxQueueLength(const std::string& name, int length, std::string* error)
{
   struct ifreq ifr;
   memset(&ifr, 0, sizeof(ifr));
   ifr.ifr_qlen = length;
   return InterfaceIoctl(name, SIOCSIFTXQLEN, "SIOCSIFTXQLEN", &ifr, error);
}

bool EnterPrivateNetns(std::string* error)
{
   // Affects the calling thread and threads it creates later, so call it before starting others.
   // If raising the loopback fails, the process is already in the new namespace.
   if ( unshare(CLONE_NEWNET) != 0 )
   {
      *error = std::string("unshare(CLONE_NEWNET): ") + strerror(errno);
      return false;
   }
   return SetLinkFlags("lo", IFF_UP, error);
}

bool EnterPrivateShm(std::string* error)
{
   if ( unshare(CLONE_NEWNS) != 0 )
   {
      *error = std::string("unshare(CLONE_NEWNS): ") + strerror(errno);
      return false;
   }
   // A new mount namespace can still share mount events with the old one. Making the whole tree
   // private first keeps the tmpfs mount below from appearing outside.
   if ( mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0 )
   {
      *error = std::string("mount private /: ") + strerror(errno);
      return false;
   }
   if ( mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0 )
   {
      *error = std::string("mount tmpfs /dev/shm: ") + strerror(errno);
      return false;
   }
   return true;
}

size_t BuildRxRadiotap(uint8_t* out, uint8_t flags, uint8_t rate, uint16_t frequency, uint16_t channelFlags,
                       int8_t signalDbm, uint8_t antenna)
{
   const uint32_t present = (1u << RADIOTAP_FIELD_FLAGS) | (1u << RADIOTAP_FIELD_RATE) |
                            (1u << RADIOTAP_FIELD_CHANNEL) | (1u << RADIOTAP_FIELD_DBM_ANTSIGNAL) |
                            (1u << RADIOTAP_FIELD_ANTENNA);
   // The caller provides 16 bytes. Fields follow in ascending bit order: flags at 8, rate at 9,
   // channel frequency and flags at 10 and 12, signal at 14, antenna at 15. The channel needs
   // 2-byte alignment, which offset 10 already gives, so no padding is needed.
   out[0] = 0;
   out[1] = 0;
   store_le16(out + 2, 16);
   store_le32(out + 4, present);
   out[8] = flags;
   out[9] = rate;
   store_le16(out + 10, frequency);
   store_le16(out + 12, channelFlags);
   // The signal is stored in two's complement: -52 dBm becomes 0xCC.
   out[14] = (uint8_t)signalDbm;
   out[15] = antenna;
   return 16;
}

size_t BuildTxStatusRadiotap(uint8_t* out, uint8_t rate)
{
   const uint32_t present = (1u << RADIOTAP_FIELD_RATE) | (1u << RADIOTAP_FIELD_TX_FLAGS) | (1u << 17 /* retries */);
   out[0] = 0;
   out[1] = 0;
   store_le16(out + 2, 13);
   store_le32(out + 4, present);
   out[8] = rate;
   // Padding: the 16-bit TX flags must start at an even offset, so they go to 10 rather than 9.
   // That makes the total 8 + 1 + 1 + 2 + 1 = 13.
   out[9] = 0;
   store_le16(out + 10, 0); // TX flags: not failed
   out[12] = 0;             // data retries
   return 13;
}

AirChannel::AirChannel(const ChannelParams& params) : m_Params(params), m_Rng(params.seed) {}

AirChannel::~AirChannel()
{
   // The thread must have ended and the delayed frames been written before the descriptors are
   // closed.
   Stop();
   for ( auto& a : m_Adapters )
      if ( a.fd >= 0 )
         close(a.fd);
}

size_t AirChannel::PendingCount()
{
   std::lock_guard<std::mutex> g(m_Lock);
   return m_Delayed.size();
}

void AirChannel::SetParams(const ChannelParams& params)
{
   std::lock_guard<std::mutex> g(m_Lock);
   m_Params = params;
   // Reseeding restarts the random sequence even when the seed is unchanged. Links set by SetLink
   // stay in force, and frames already queued keep their due times.
   m_Rng.seed(params.seed);
}

bool AirChannel::AddAdapter(const std::string& name, std::string* error, bool radiotap)
{
   // Non-blocking mode lets PumpOnce read until the queue is empty without hanging on the last
   // read.
   int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
   if ( fd < 0 )
   {
      *error = std::string("/dev/net/tun: ") + strerror(errno);
      return false;
   }
   struct ifreq ifr;
   memset(&ifr, 0, sizeof(ifr));
   // IFF_NO_PI leaves out the packet information prefix, so each read or write starts directly
   // with the frame's own header.
   ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
   strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
   if ( ioctl(fd, TUNSETIFF, &ifr) < 0 )
   {
      *error = "TUNSETIFF " + name + ": " + strerror(errno);
      close(fd);
      return false;
   }
   // The link type can only change while the device is down, so before it goes up.
   if ( radiotap && ioctl(fd, TUNSETLINK, (unsigned long)ARPHRD_IEEE80211_RADIOTAP) < 0 )
   {
      *error = "TUNSETLINK " + name + ": " + strerror(errno);
      close(fd);
      return false;
   }
   // Frames carry up to 1600 bytes of packets plus headers: well above Ethernet's 1500.
   if ( (m_Params.linkSpeedMbps > 0 && !SetLinkSpeed(name, m_Params.linkSpeedMbps, error)) ||
        !SetTxQueueLength(name, 10000, error) || !SetMtu(name, 4000, error) || !SetLinkFlags(name, IFF_UP, error) )
   {
      // The device is not persistent, so closing its descriptor also removes it.
      close(fd);
      return false;
   }
   std::lock_guard<std::mutex> g(m_Lock);
   Adapter a;
   a.name = name;
   a.fd = fd;
   // Adapters are only appended, so an index stays valid for the channel's lifetime; links, queued
   // frames and the poll list in PumpOnce rely on this.
   m_Adapters.push_back(a);
   return true;
}

bool AirChannel::Transmit(size_t toAdapter, const uint8_t* frame80211, size_t length)
{
   std::lock_guard<std::mutex> g(m_Lock);
   if ( toAdapter >= m_Adapters.size() )
      return false;
   // 16 is the size of the header BuildRxRadiotap writes. The frame goes out at once, past the
   // delay queue and without touching the counters.
   std::vector<uint8_t> f(16 + length);
   BuildRxRadiotap(f.data(), 0, 12, m_Params.frequencyMHz, m_Params.channelFlags, m_Params.signalDbm, m_Params.antenna);
   memcpy(f.data() + 16, frame80211, length);
   ssize_t w = write(m_Adapters[toAdapter].fd, f.data(), f.size());
   return w == (ssize_t)f.size();
}

bool AirChannel::TransmitRaw(size_t toAdapter, const uint8_t* frame, size_t length)
{
   std::lock_guard<std::mutex> g(m_Lock);
   if ( toAdapter >= m_Adapters.size() )
      return false;
   return write(m_Adapters[toAdapter].fd, frame, length) == (ssize_t)length;
}

void AirChannel::SetLink(size_t from, size_t to, const LinkImpairments& link)
{
   std::lock_guard<std::mutex> g(m_Lock);
   // Replaces the pair's impairments as a whole: a field left at its default means none, not the
   // channel's value.
   m_Links[{from, to}] = link;
}

LinkImpairments AirChannel::_LinkFor(size_t from, size_t to) const
{
   auto it = m_Links.find({from, to});
   if ( it != m_Links.end() )
      return it->second;
   // Only the LinkImpairments part of the parameters is copied.
   return m_Params;
}

void AirChannel::_Deliver(size_t to, std::vector<uint8_t> frame, int delayMs)
{
   if ( delayMs > 0 )
   {
      // Links may have different delays: the queue stays ordered by due time, and frames due
      // at the same time keep their order.
      Pending p{NowUs() + (uint64_t)delayMs * 1000ull, to, std::move(frame)};
      // Searches from the back, passing only strictly later frames. With 100, 200, 200 queued, a
      // frame due at 150 lands after 100, and one due at 200 goes last.
      auto at = m_Delayed.end();
      while ( at != m_Delayed.begin() && (at - 1)->dueUs > p.dueUs )
         --at;
      m_Delayed.insert(at, std::move(p));
      return;
   }
   // A failed or short write is not retried and does not count as delivered.
   if ( write(m_Adapters[to].fd, frame.data(), frame.size()) == (ssize_t)frame.size() )
      m_Counters.delivered++;
}

void AirChannel::_FlushDue(bool all)
{
   uint64_t now = NowUs();
   // Only the front needs checking because the queue is ordered by due time. With all set, frames
   // go out before their delay has passed.
   while ( !m_Delayed.empty() && (all || m_Delayed.front().dueUs <= now) )
   {
      Pending& p = m_Delayed.front();
      if ( write(m_Adapters[p.to].fd, p.frame.data(), p.frame.size()) == (ssize_t)p.frame.size() )
         m_Counters.delivered++;
      m_Delayed.pop_front();
   }
}

void AirChannel::_HandleInjected(size_t from, const uint8_t* frame, size_t length)
{
   m_Counters.injected++;
   if ( length < 8 || frame[0] != 0 )
   {
      m_Counters.malformed++;
      return;
   }
   // Must cover the 8 fixed bytes and fit in the frame; otherwise the body length computed below
   // would wrap around.
   size_t txHeaderLength = load_le16(frame + 2);
   if ( txHeaderLength < 8 || txHeaderLength > length )
   {
      m_Counters.malformed++;
      return;
   }
   // The legacy transmit header carries the rate at byte 8 (present word 0x00008004).
   uint32_t present = load_le32(frame + 4);
   // A rate of 0 stands for a header that carries none.
   uint8_t rate = ((present & (1u << RADIOTAP_FIELD_RATE)) && txHeaderLength >= 9) ? frame[8] : 0;

   const uint8_t* body = frame + txHeaderLength;
   size_t bodyLength = length - txHeaderLength;
   // Length of the leading bytes to be spared from corruption: 24 when the body's second byte is
   // 2, otherwise 5.
   size_t ieeeLength = (bodyLength >= 2 && body[1] == 2) ? 24 : 5;

   // The echo comes before the loss draws, so the sender gets it even when every delivery is
   // dropped.
   if ( m_Params.txStatusEcho )
   {
      std::vector<uint8_t> echo(13 + bodyLength);
      BuildTxStatusRadiotap(echo.data(), rate);
      memcpy(echo.data() + 13, body, bodyLength);
      if ( write(m_Adapters[from].fd, echo.data(), echo.size()) == (ssize_t)echo.size() )
         m_Counters.echoed++;
   }

   std::uniform_real_distribution<double> u(0.0, 1.0);
   for ( size_t to = 0; to < m_Adapters.size(); to++ )
   {
      if ( to == from )
         continue;
      const LinkImpairments link = _LinkFor(from, to);
      // Draws lie in [0, 1), so rate 0 never drops and rate 1 always does. The order of draws
      // (loss, corruption, position, bit, duplication) determines what a given seed produces;
      // changing it changes every reproducible run.
      if ( u(m_Rng) < link.lossRate )
      {
         m_Counters.dropped++;
         continue;
      }
      std::vector<uint8_t> rx(16 + bodyLength + (m_Params.withFcs ? 4 : 0));
      BuildRxRadiotap(rx.data(), m_Params.withFcs ? RADIOTAP_FLAG_FCS : 0x00, rate, m_Params.frequencyMHz,
                      m_Params.channelFlags, m_Params.signalDbm, m_Params.antenna);
      memcpy(rx.data() + 16, body, bodyLength);
      // The four trailing bytes are a fixed filler, not a computed checksum.
      if ( m_Params.withFcs )
         memset(rx.data() + 16 + bodyLength, 0xA5, 4);
      // Corruption hits the packets, not the 802.11 header: a damaged header would only be
      // filtered out by the receiver, which looks like loss.
      if ( bodyLength > ieeeLength && u(m_Rng) < link.corruptRate )
      {
         // Both bounds are inclusive and count from the start of the receive header. A 100-byte
         // body with 24 header bytes gives 40 to 115, so the frame check bytes are not hit.
         std::uniform_int_distribution<size_t> pos(16 + ieeeLength, 16 + bodyLength - 1);
         std::uniform_int_distribution<int> bit(0, 7);
         rx[pos(m_Rng)] ^= (uint8_t)(1 << bit(m_Rng));
         m_Counters.corrupted++;
      }
      bool dup = u(m_Rng) < link.duplicateRate;
      if ( dup )
      {
         m_Counters.duplicated++;
         // Passes a copy, since the second delivery below moves the buffer away. Both copies carry
         // the same flipped bit, if any.
         _Deliver(to, rx, link.delayMs);
      }
      _Deliver(to, std::move(rx), link.delayMs);
   }
}

size_t AirChannel::PumpOnce(int timeoutMs)
{
   std::vector<struct pollfd> fds;
   {
      std::lock_guard<std::mutex> g(m_Lock);
      for ( auto& a : m_Adapters )
         fds.push_back({a.fd, POLLIN, 0});
      if ( !m_Delayed.empty() )
      {
         // Shortens the wait to the next due frame: due in 3 ms with a timeout of 5 polls for 3,
         // and an overdue frame polls for 0.
         int64_t waitMs = ((int64_t)m_Delayed.front().dueUs - (int64_t)NowUs()) / 1000;
         if ( waitMs < timeoutMs )
            timeoutMs = waitMs < 0 ? 0 : (int)waitMs;
      }
   }
   // The lock is released while waiting, so Transmit, SetLink and the others are not held up. An
   // adapter added meanwhile is polled from the next call on.
   int r = poll(fds.data(), fds.size(), timeoutMs);
   std::lock_guard<std::mutex> g(m_Lock);
   size_t handled = 0;
   if ( r > 0 )
   {
      uint8_t buf[8192];
      for ( size_t i = 0; i < fds.size(); i++ )
      {
         if ( !(fds[i].revents & POLLIN) )
            continue;
         for ( ;; )
         {
            // Each read returns one frame; the buffer is well above the 4000-byte MTU set in
            // AddAdapter.
            ssize_t n = read(fds[i].fd, buf, sizeof(buf));
            if ( n <= 0 )
               break;
            _HandleInjected(i, buf, (size_t)n);
            handled++;
         }
      }
   }
   _FlushDue(false);
   return handled;
}

void AirChannel::Start()
{
   // The exchange makes a second Start without a Stop between them do nothing, so only one thread
   // runs.
   if ( m_Run.exchange(true) )
      return;
   m_Thread = std::thread([this] { _Loop(); });
}

void AirChannel::Stop()
{
   // Without a running thread this returns at once and leaves delayed frames queued.
   if ( !m_Run.exchange(false) )
      return;
   // Joined before taking the lock, because the thread needs it to finish its current PumpOnce.
   if ( m_Thread.joinable() )
      m_Thread.join();
   std::lock_guard<std::mutex> g(m_Lock);
   _FlushDue(true);
}

void AirChannel::_Loop()
{
   // The 5 ms timeout bounds how long an idle thread takes to notice that Stop cleared m_Run.
   while ( m_Run.load() )
      PumpOnce(5);
}

} // namespace air
