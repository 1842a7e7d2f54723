// Serial ports opened on a real pseudo-terminal pair: the terminal settings are read back with
// tcgetattr from the descriptor the library returns.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include <zarn/hardware.h>

namespace {

// Each test opens the slave end of a fresh pseudo-terminal through the library and reads back what
// the library set on it. SetUp keeps the master end open, and the test body uses it to feed bytes
// in the way a device on the line would. The parameter pairs a requested speed with the termios
// speed expected, so one body covers the whole table and its fall-back. A separate test covers
// paths that cannot be opened.
class SerialTermios : public ::testing::TestWithParam<std::pair<long, speed_t>>
{
protected:
   void SetUp() override
   {
      master = posix_openpt(O_RDWR | O_NOCTTY);
      ASSERT_GE(master, 0);
      ASSERT_EQ(grantpt(master), 0);
      ASSERT_EQ(unlockpt(master), 0);
      // ptsname may return a static buffer, so the name is copied into the string at once.
      slave = ptsname(master);
   }
   void TearDown() override { close(master); }
   int master = -1;
   std::string slave;
};

TEST_P(SerialTermios, OpensRawAtTheTableSpeed)
{
   int fd = hardware_open_serial_port(slave.c_str(), GetParam().first);
   ASSERT_GE(fd, 0);
   EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
   struct termios t;
   ASSERT_EQ(tcgetattr(fd, &t), 0);
   EXPECT_EQ(cfgetospeed(&t), GetParam().second);
   EXPECT_EQ(t.c_cflag & CSIZE, (tcflag_t)CS8);
   EXPECT_NE(t.c_cflag & CLOCAL, 0u);
   EXPECT_EQ(t.c_cflag & (CRTSCTS | CSTOPB | PARENB), 0u);
   EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
   EXPECT_EQ(t.c_iflag, (tcflag_t)(IGNBRK | IXANY));
   EXPECT_EQ(t.c_oflag & OPOST, 0u);
   EXPECT_EQ(t.c_cc[VMIN], 1);
   // A cooked terminal would turn the carriage return into a newline (ICRNL) and the 3 into an
   // interrupt (ISIG).
   EXPECT_EQ(t.c_cc[VTIME], 0);
   // Raw: bytes pass unchanged in both directions.
   ASSERT_EQ(write(master, "a\r\x03", 3), 3);
   // The terminal passes written bytes on asynchronously: gather them for up to 5 s.
   std::string got;
   // 500 polls of 10 ms make the 5 s; three gathered bytes end the loop early.
   for ( int i = 0; i < 500 && got.size() < 3; i++ )
   {
      pollfd p = {fd, POLLIN, 0};
      if ( poll(&p, 1, 10) <= 0 )
         continue;
      char buf[8];
      ssize_t n = read(fd, buf, sizeof(buf));
      if ( n > 0 )
         got.append(buf, (size_t)n);
   }
   EXPECT_EQ(got, std::string("a\r\x03"));
   close(fd);
}

INSTANTIATE_TEST_SUITE_P(
   Bauds, SerialTermios,
   ::testing::Values(std::make_pair(2400L, (speed_t)B2400), std::make_pair(4800L, (speed_t)B4800),
                     std::make_pair(9600L, (speed_t)B9600), std::make_pair(19200L, (speed_t)B19200),
                     std::make_pair(38400L, (speed_t)B38400), std::make_pair(57600L, (speed_t)B57600),
                     std::make_pair(115200L, (speed_t)B115200), std::make_pair(230400L, (speed_t)B57600),
                     std::make_pair(0L, (speed_t)B57600)),
   [](const ::testing::TestParamInfo<std::pair<long, speed_t>>& i) {
      // A speed the table does not hold opens at 57600.
      const bool other = i.param.second == B57600 && i.param.first != 57600;
      // The suffix sets the fall-back cases apart: 230400 becomes Baud230400Gets57600, while 57600
      // stays Baud57600.
      return "Baud" + std::to_string(i.param.first) + (other ? "Gets57600" : "");
   });

TEST(SerialOpen, MissingDeviceGivesMinusOne)
{
   EXPECT_EQ(hardware_open_serial_port("/nonexistent/ttyX", 9600), -1);
   EXPECT_EQ(hardware_open_serial_port(nullptr, 9600), -1);
   EXPECT_EQ(hardware_configure_serial(), 1);
}

} // namespace
