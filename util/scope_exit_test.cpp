#include "util/scope_exit.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

namespace tw {
namespace {

TEST(ScopeExitTest, RunsOnceWhenTheScopeEndsUnlessReleased) {
  int runs = 0;
  {
    scope_exit undo([&runs] { ++runs; });
    EXPECT_EQ(runs, 0);  // not before the end
  }
  EXPECT_EQ(runs, 1);

  {
    scope_exit undo([&runs] { ++runs; });
    undo.release();
  }
  EXPECT_EQ(runs, 1);
}

TEST(ScopeExitTest, RunsWhenAnExceptionLeavesTheScope) {
  int runs = 0;
  const auto fail_midway = [&runs] {
    scope_exit undo([&runs] { ++runs; });
    throw std::runtime_error("step failed");
  };
  EXPECT_THROW(fail_midway(), std::runtime_error);
  EXPECT_EQ(runs, 1);
}

TEST(ScopeExitTest, AMoveHandsTheDutyOver) {
  int runs = 0;
  {
    scope_exit first([&runs] { ++runs; });
    {
      scope_exit second(std::move(first));
      EXPECT_EQ(runs, 0);
    }
    EXPECT_EQ(runs, 1);  // the new owner ran it
  }
  EXPECT_EQ(runs, 1);  // the moved-from one did not run it again

  {
    scope_exit first([&runs] { ++runs; });
    scope_exit second(std::move(first));
    second.release();
  }
  EXPECT_EQ(runs, 1);  // released through the new owner, run by neither
}

}  // namespace
}  // namespace tw
