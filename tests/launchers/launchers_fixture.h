// Shared fixture of the launcher board tests: a fresh board with the install dir's folders, the
// log open, the commands the library ran (from the log) and waits for processes and files.
#pragma once

#include <zarn/base.h>
#include <zarn/hw_procs.h>
#include "board_test.h"
#include "simboard.h"
#include "test_helpers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace launchtest {

using Lines = std::vector<std::string>;

using testhelp::contains;

class OnBoard : public testhelp::OnBoard
{
protected:
   OnBoard() : testhelp::OnBoard("Test") {}
   void TearDown() override { board.stopSiblings(); }

   // Log lines of the system log without their time stamp and component ("Test: ").
   static Lines logLines()
   {
      Lines out;
      if ( !simboard::Board::exists("logs/log_system.txt") )
         return out;
      for ( const std::string& l : simboard::Board::lines("logs/log_system.txt") )
      {
         size_t p = l.find("Test: ");
         out.push_back(p == std::string::npos ? l : l.substr(p + 6));
      }
      return out;
   }
   // The command lines run through the logged gateway, in order.
   static Lines commands()
   {
      Lines out;
      const std::string tag = "Executing command: ";
      for ( const std::string& l : logLines() )
         if ( l.rfind(tag, 0) == 0 )
            out.push_back(l.substr(tag.size()));
      return out;
   }
   static int countLine(const Lines& lines, const std::string& line)
   {
      int n = 0;
      for ( const auto& l : lines )
         n += (l == line);
      return n;
   }
   // Clears the log so that a step's commands can be looked at alone.
   static void clearLog() { simboard::Board::write("logs/log_system.txt", ""); }

   static bool waitRunning(const char* name, bool running)
   {
      for ( int i = 0; i < 1000; i++ )
      {
         if ( (hw_process_exists(name) == 1) == running )
            return true;
         hardware_sleep_ms(10);
      }
      return false;
   }
   // What a fake sibling received on its input stream ($SIMBOARD_DIR/received/NAME).
   static std::string received(const std::string& name)
   {
      std::ifstream f(simboard::Board::runDir() + "/received/" + name);
      std::stringstream s;
      s << f.rdbuf();
      return s.str();
   }
   static bool waitReceived(const std::string& name, const std::string& part)
   {
      for ( int i = 0; i < 1000; i++ )
      {
         if ( contains(received(name), part) )
            return true;
         hardware_sleep_ms(10);
      }
      return false;
   }
   // First pid of a program ("" when not running).
   static std::string pidOf(const std::string& name)
   {
      char reply[1024];
      hw_execute_bash_command_silent(("pidof " + name).c_str(), reply);
      return reply;
   }
   // Nice value (field 19 of /proc/PID/stat) and "ionice -p" answer of a process.
   static int niceOf(const std::string& pid)
   {
      std::ifstream f("/proc/" + pid + "/stat");
      std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      std::istringstream rest(all.substr(all.rfind(')') + 2)); // fields from 3 on
      std::string field;
      for ( int i = 3; i <= 19 && rest >> field; i++ )
      {}
      return std::stoi(field);
   }
   static std::string ioniceOf(const std::string& pid)
   {
      char reply[1024];
      hw_execute_bash_command_raw_silent(("ionice -p " + pid).c_str(), reply);
      std::string s = reply;
      while ( !s.empty() && s.back() == '\n' )
         s.pop_back();
      return s;
   }
};

} // namespace launchtest
