/*
 * Checks that RecentDurations reports the median of its last eight durations, taking the upper
 * middle of an even count and zero when empty.
 */
#include "helpers/remote/stream/recent_durations.h"

#include <gtest/gtest.h>

#include <vector>

namespace pelorin::remote::stream {
namespace {

using namespace std::chrono_literals;

TEST(RecentDurations, MedianOfTheLastFewOnly) {
  struct Case {
    const char* name;
    std::vector<int> added_ms;
    int median_ms;
  };
  const Case cases[] = {
      {"none yet", {}, 0},
      {"one", {7}, 7},
      {"a few, the unfilled places not counted", {9, 1, 5}, 5},
      {"an even count gives the upper middle", {4, 1, 3, 2}, 3},
      {"one stray long one does not move it", {10, 10, 10, 500, 10, 10, 10, 10}, 10},
      {"only the last eight count", {900, 900, 900, 900, 1, 2, 3, 4, 5, 6, 7, 8}, 5},
  };
  for (const auto& c : cases) {
    // A fresh instance for each case, so no earlier case's durations are counted.
    RecentDurations recent;
    for (int ms : c.added_ms) recent.add(std::chrono::milliseconds(ms));
    EXPECT_EQ(recent.median(), std::chrono::milliseconds(c.median_ms)) << c.name;
  }
}

}  // namespace
}  // namespace pelorin::remote::stream
