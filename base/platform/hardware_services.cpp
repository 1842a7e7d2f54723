// USB storage and system services.
#include <zarn/hardware.h>

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <zarn/hw_procs.h>

// The USB stick is mounted on tmp/tmpFiles inside the home folder. Device nodes are fixed texts;
// nothing from outside reaches these shell lines.

static const char* s_szUSBHomeFolder = "/home/pi/zarn";
static const char* s_szUSBMountFolder = "tmp/tmpFiles";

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
         snprintf(szCommand, sizeof(szCommand), "mount %s %s/%s 2>/dev/null", szDevice, s_szUSBHomeFolder,
                  s_szUSBMountFolder);
         hw_execute_bash_command(szCommand, NULL);
         return 1;
      }
   // No partition table entries: a stick formatted as a whole device.
   for ( int i = 0; i < 4; i++ )
   {
      if ( 0 != access(s_szDisks[i], R_OK) )
         continue;
      snprintf(szCommand, sizeof(szCommand), "mount %s %s/%s 2>/dev/null", s_szDisks[i], s_szUSBHomeFolder,
               s_szUSBMountFolder);
      hw_execute_bash_command(szCommand, NULL);
      return 1;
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
