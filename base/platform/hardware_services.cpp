// USB storage and system services.
#include <zarn/hardware.h>

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <zarn/base.h>
#include <zarn/hw_procs.h>

#include "platform/usb_storage.h"

// The USB stick is mounted on tmp/tmpFiles inside the home folder. Device nodes are fixed texts;
// nothing from outside reaches these shell lines.

static const char* s_szUSBHomeFolder = "/home/pi/zarn";
static const char* s_szUSBMountFolder = "tmp/tmpFiles";

// The mount point field of /proc/self/mountinfo (the fifth) has space, tab, newline and backslash
// written as octal escapes (\040 ...).
static void _unescape_mount_field(char* szField)
{
   char* out = szField;
   for ( const char* in = szField; *in; )
   {
      if ( '\\' == in[0] && in[1] >= '0' && in[1] <= '3' && in[2] >= '0' && in[2] <= '7' && in[3] >= '0' &&
           in[3] <= '7' )
      {
         *out++ = (char)(((in[1] - '0') << 6) | ((in[2] - '0') << 3) | (in[3] - '0'));
         in += 4;
      }
      else
         *out++ = *in++;
   }
   *out = 0;
}

int hardware_is_mount_point(const char* path)
{
   char szReal[PATH_MAX];
   if ( NULL == path || NULL == realpath(path, szReal) )
      return 0;
   FILE* fd = fopen("/proc/self/mountinfo", "r");
   if ( NULL == fd )
      return 0;
   int found = 0;
   char szLine[4096];
   while ( !found && NULL != fgets(szLine, sizeof(szLine), fd) )
   {
      char szPoint[4096];
      if ( 1 != sscanf(szLine, "%*s %*s %*s %*s %4095s", szPoint) )
         continue;
      _unescape_mount_field(szPoint);
      found = (0 == strcmp(szPoint, szReal)) ? 1 : 0;
   }
   fclose(fd);
   return found;
}

const char* hardware_usb_mount_folder()
{
   static char s_szFolder[128];
   snprintf(s_szFolder, sizeof(s_szFolder), "%s/%s", s_szUSBHomeFolder, s_szUSBMountFolder);
   return s_szFolder;
}

// The mount's error text is discarded, as it always was; whether the stick is now mounted is read
// from the kernel and logged.
static int _hardware_mount_usb_node(const char* szDevice)
{
   char szCommand[256];
   snprintf(szCommand, sizeof(szCommand), "mount %s %s/%s 2>/dev/null", szDevice, s_szUSBHomeFolder,
            s_szUSBMountFolder);
   hw_execute_bash_command(szCommand, NULL);
   if ( hardware_is_mount_point(hardware_usb_mount_folder()) )
   {
      log_line("USB storage %s mounted on %s.", szDevice, hardware_usb_mount_folder());
      return 1;
   }
   log_softerror_and_alarm("USB storage %s could not be mounted on %s.", szDevice, hardware_usb_mount_folder());
   return 0;
}

int hardware_try_mount_usb()
{
   char szCommand[256];
   snprintf(szCommand, sizeof(szCommand), "mkdir -p %s/%s", s_szUSBHomeFolder, s_szUSBMountFolder);
   hw_execute_bash_command(szCommand, NULL);

   static const char* s_szDisks[] = {"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd"};
   char szDevice[32];
   // Highest partition number first; for one number sda before sdb before sdc before sdd.
   for ( int n = 10; n >= 1; n-- )
      for ( int i = 0; i < 4; i++ )
      {
         snprintf(szDevice, sizeof(szDevice), "%s%d", s_szDisks[i], n);
         if ( 0 != access(szDevice, R_OK) )
            continue;
         return _hardware_mount_usb_node(szDevice);
      }
   // No partition table entries: a stick formatted as a whole device.
   for ( int i = 0; i < 4; i++ )
   {
      if ( 0 != access(s_szDisks[i], R_OK) )
         continue;
      return _hardware_mount_usb_node(s_szDisks[i]);
   }
   return 0;
}

int hardware_unmount_usb()
{
   char szCommand[256];
   snprintf(szCommand, sizeof(szCommand), "umount /%s/%s 2>/dev/null", s_szUSBHomeFolder, s_szUSBMountFolder);
   return hw_execute_bash_command(szCommand, NULL);
}

int hardware_mount_root()
{
   return hw_execute_bash_command("sudo mount -o remount,rw /", NULL);
}

int hardware_mount_boot()
{
   return hw_execute_bash_command("sudo mount -o remount,rw /boot", NULL);
}

int hardware_has_eth()
{
   char szOutput[1024];
   szOutput[0] = 0;
   hw_execute_bash_command_raw("ifconfig eth0 2>&1", szOutput);
   if ( 0 == szOutput[0] )
      return 0;
   return (NULL == strstr(szOutput, "not found")) ? 1 : 0;
}

int hardware_parse_clock_mhz(const char* szText)
{
   if ( NULL == szText || 0 == szText[0] )
      return 0;
   int iPos = 0;
   while ( iPos < 63 && 0 != szText[iPos] && '=' != szText[iPos] )
      iPos++;
   if ( iPos >= 63 || '=' != szText[iPos] )
      return 0;

   char szValue[64];
   strncpy(szValue, szText + iPos + 1, sizeof(szValue) - 1);
   szValue[sizeof(szValue) - 1] = 0;
   int iLen = (int)strlen(szValue);
   if ( iLen > 6 )
   {
      bool bCut = true;
      if ( '\r' == szValue[iLen - 1] || '\n' == szValue[iLen - 1] )
      {
         szValue[--iLen] = 0;
         if ( iLen > 0 && ('\r' == szValue[iLen - 1] || '\n' == szValue[iLen - 1]) )
            szValue[--iLen] = 0;
         bCut = (iLen > 6);
      }
      // Hertz to whole megahertz: drop the last six digits.
      if ( bCut )
         szValue[iLen - 6] = 0;
   }
   int iValue = 0;
   for ( const char* p = szValue; *p >= '0' && *p <= '9'; p++ )
   {
      if ( iValue > 214748363 )
         break;
      iValue = iValue * 10 + (*p - '0');
   }
   return iValue;
}

static int _hardware_read_clock(const char* szCommand)
{
   // The reply is bounded to the caller's 64-character buffer (the printed line is ~25 characters).
   char szReply[1024];
   szReply[0] = 0;
   hw_execute_bash_command_raw_silent(szCommand, szReply);
   char szOutput[64];
   strncpy(szOutput, szReply, sizeof(szOutput) - 1);
   szOutput[sizeof(szOutput) - 1] = 0;
   return hardware_parse_clock_mhz(szOutput);
}

int hardware_get_cpu_speed()
{
   return _hardware_read_clock("vcgencmd measure_clock arm");
}

int hardware_get_gpu_speed()
{
   return _hardware_read_clock("vcgencmd measure_clock core");
}

int hardware_parse_throttled_flags(const char* szWord)
{
   if ( NULL == szWord )
      return 0xffff;
   const char* pEq = strrchr(szWord, '=');
   if ( NULL == pEq )
      return 0xffff;
   unsigned long uValue = 0;
   if ( 1 != sscanf(pEq + 1, "0x%lX", &uValue) )
      return 0xffff;
   return (int)((uValue & 0x0F) | ((uValue >> 12) & 0xF0));
}

int hardware_get_flags()
{
   char szOutput[1024];
   szOutput[0] = 0;
   hw_execute_bash_command_silent("vcgencmd get_throttled", szOutput);
   return hardware_parse_throttled_flags(szOutput);
}
