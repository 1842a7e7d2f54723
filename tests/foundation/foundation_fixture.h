// Shared helpers of the foundation board tests: a fresh install dir with logs/ and config/,
// a boot number, and the log lines without their time stamps.
#pragma once

#include <zarn/base.h>
#include "simboard.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

namespace foundation {

// "5-1:02:03.456 Comp: text" -> "Comp: text"
inline std::string withoutTime(const std::string& line)
{
   size_t sp = line.find(' ');
   return (sp == std::string::npos) ? line : line.substr(sp + 1);
}

inline std::vector<std::string> logLines(const std::string& path)
{
   std::vector<std::string> out;
   for ( const std::string& l : simboard::Board::lines(path) )
      out.push_back(withoutTime(l));
   return out;
}

inline int countLines(const std::string& path, const std::string& text)
{
   std::vector<std::string> l = logLines(path);
   return (int)std::count(l.begin(), l.end(), text);
}

inline bool hasLine(const std::string& path, const std::string& text)
{
   return countLines(path, text) > 0;
}

inline std::string readOrEmpty(const std::string& path)
{
   return simboard::Board::exists(path) ? simboard::Board::read(path) : std::string();
}

// A board with the install dir's logs/ and config/ folders and boot number 5; the process
// logs as "Comp".
class Foundation : public ::testing::Test
{
protected:
   void SetUp() override
   {
      ASSERT_TRUE(simboard::Board::inside());
      mkdir("logs", 0755);
      mkdir("config", 0755);
      simboard::Board::write("config/boot_count.cfg", "5\n");
      log_init("Comp");
   }
   simboard::Board board;
};

} // namespace foundation
