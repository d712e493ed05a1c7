#include "broker/shutdown.h"

#include <gtest/gtest.h>

namespace pelorin::broker {
namespace {

TEST(Sweep, DueOnlyAfterThirtyMinutesAndOneMillisecond) {
  const std::uint64_t exit_at = 1'000'000'000;
  EXPECT_FALSE(sweep_due(true, exit_at, exit_at + 1'800'000));
  EXPECT_TRUE(sweep_due(true, exit_at, exit_at + 1'800'001));
  EXPECT_FALSE(sweep_due(false, exit_at, exit_at + 10'000'000));   // not exited
  EXPECT_FALSE(sweep_due(true, std::nullopt, exit_at));            // no exit time
  EXPECT_FALSE(sweep_due(true, exit_at + 5'000'000, exit_at));     // clock set back: age 0
}

}  // namespace
}  // namespace pelorin::broker
