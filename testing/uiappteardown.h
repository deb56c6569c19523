#pragma once
// Included by a test program that makes windows through vyx::ui::App::Ensure:
// the application ends once every test has run (after the last repeat),
// while main still runs, so a web engine a test started stops with it
// instead of running on into the process's exit.
#include <gtest/gtest.h>

#include "platform/ui/app.h"

namespace vyx::testing {

class EndUiAppAtProgramEnd : public ::testing::EmptyTestEventListener {
 public:
  void OnTestProgramEnd(const ::testing::UnitTest&) override { vyx::ui::App::End(); }
};

inline const bool kUiAppEndsWithTheProgram = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new EndUiAppAtProgramEnd);
  return true;
}();

}  // namespace vyx::testing
