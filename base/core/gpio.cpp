// Sysfs GPIO primitives.
#include <zarn/gpio.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

// Writes the pin number to export or unexport; only a failed open counts (the kernel
// refuses a second export of a pin with EBUSY, which is fine here).
int writePinNumber(const char* path, int pin)
{
   int fd = open(path, O_WRONLY);
   if ( -1 == fd )
      return -1;
   char text[16];
   int len = snprintf(text, sizeof(text), "%d", pin);
   if ( write(fd, text, len) < 0 )
   {
      // ignored on purpose
   }
   close(fd);
   return 0;
}

void pinPath(char* path, size_t size, int pin, const char* file)
{
   snprintf(path, size, "/sys/class/gpio/gpio%d/%s", pin, file);
}

} // namespace

int GPIOExport(int pin)
{
   return writePinNumber("/sys/class/gpio/export", pin);
}

int GPIOUnexport(int pin)
{
   return writePinNumber("/sys/class/gpio/unexport", pin);
}

int GPIODirection(int pin, int out)
{
   char path[64];
   pinPath(path, sizeof(path), pin, "direction");
   int fd = open(path, O_WRONLY);
   if ( -1 == fd )
      return -1;
   ssize_t written = out ? write(fd, "out", 3) : write(fd, "in", 2);
   close(fd);
   return (written < 0) ? -1 : 0;
}

int GPIORead(int pin)
{
   char path[64];
   pinPath(path, sizeof(path), pin, "value");
   int fd = open(path, O_RDONLY);
   if ( -1 == fd )
      return -1;
   char value[4] = {0};
   ssize_t got = read(fd, value, 3);
   close(fd);
   if ( got < 0 )
      return -1;
   value[got] = 0;
   return atoi(value);
}

int GPIOWrite(int pin, int value)
{
   char path[64];
   pinPath(path, sizeof(path), pin, "value");
   int fd = open(path, O_WRONLY);
   if ( -1 == fd )
      return -1;
   ssize_t written = write(fd, value ? "1" : "0", 1);
   close(fd);
   return (written == 1) ? 0 : -1;
}
