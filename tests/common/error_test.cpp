// The failure path for a caller that handles failures itself: under a
// FailuresThrown scope a failure on that thread is thrown with its line, and
// nothing else changes; outside one it still ends the process.
#include "common/error.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

std::string LineOf(void (*fail)()) {
  try {
    fail();
  } catch (const FailureThrown& failure) {
    return failure.line;
  }
  return "(returned)";
}

TEST(FailuresThrown, ThrowTheLineOnTheirThreadWhileTheyLive) {
  {
    FailuresThrown scope;
    EXPECT_EQ(LineOf([] { Error("too few views."); }), "too few views.");
    EXPECT_EQ(LineOf([] { FailLine("DIR : directory not open."); }), "DIR : directory not open.");
    {
      FailuresThrown inner;
      EXPECT_EQ(LineOf([] { Error("inner."); }), "inner.");
    }
    // The inner scope gave back what it found: still thrown.
    EXPECT_EQ(LineOf([] { Error("outer."); }), "outer.");
    // Another thread is not under the scope: a failure there ends the process.
    EXPECT_EXIT(std::thread([] { Error("on another thread."); }).join(), testing::ExitedWithCode(1),
                "^on another thread.\n$");
  }
  // Scope gone: the process ends with the line.
  EXPECT_EXIT(Error("after the scope."), testing::ExitedWithCode(1), "^after the scope.\n$");
}

}  // namespace
