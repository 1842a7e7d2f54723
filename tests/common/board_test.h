// Fixture base of the tests that run on the simulated board inside an install dir: the folders
// config/, logs/ and tmp/zarn/ exist and the log is open under the component name given.
#pragma once

#include <zarn/base.h>
#include "simboard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace testhelp {

class OnBoard : public ::testing::Test
{
protected:
   explicit OnBoard(const char* component) : m_Component(component) {}
   void SetUp() override
   {
      ASSERT_TRUE(simboard::Board::inside());
      for ( const char* d : {"config", "logs", "tmp/zarn"} )
         std::filesystem::create_directories(simboard::Board::home() + "/" + d);
      log_init(m_Component);
   }

   simboard::Board board;

private:
   const char* m_Component;
};

} // namespace testhelp
