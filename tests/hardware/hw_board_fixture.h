// Shared fixture of the hardware board tests: a fresh simulated board with the install dir's
// folders and the log open, plus small text helpers.
#pragma once

#include <zarn/base.h>
#include "board_test.h"
#include "simboard.h"
#include "test_helpers.h"

#include <gtest/gtest.h>

#include <string>

namespace hwtest {

using testhelp::contains;
using testhelp::count;

class OnBoard : public testhelp::OnBoard
{
protected:
   OnBoard() : testhelp::OnBoard("HwTest") {}
   static std::string systemLog() { return simboard::Board::read("logs/log_system.txt"); }
   static std::string softErrors() { return simboard::Board::read("logs/log_errors_soft.txt"); }
   static std::string errors() { return simboard::Board::read("logs/log_errors.txt"); }
};

} // namespace hwtest
