// Shared fixture of the hardware board tests: a fresh simulated board with the install dir's
// folders and the log open, plus small text helpers.
#pragma once

#include "base/base.h"
#include "simboard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace hwtest {

inline bool contains(const std::string& text, const std::string& part)
{
   return text.find(part) != std::string::npos;
}

inline int count(const std::string& text, const std::string& part)
{
   int n = 0;
   for ( size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1) )
      n++;
   return n;
}

class OnBoard : public ::testing::Test
{
protected:
   void SetUp() override
   {
      ASSERT_TRUE(simboard::Board::inside());
      for ( const char* d : {"config", "logs", "tmp/zarn"} )
         std::filesystem::create_directories(simboard::Board::home() + "/" + d);
      log_init("HwTest");
   }
   static std::string systemLog() { return simboard::Board::read("logs/log_system.txt"); }
   static std::string softErrors() { return simboard::Board::read("logs/log_errors_soft.txt"); }
   static std::string errors() { return simboard::Board::read("logs/log_errors.txt"); }

   simboard::Board board;
};

} // namespace hwtest
