/*
 * Checks AskPacing against timed sequences of turns and releases, each case run on a fresh 10 s
 * pacing.
 */
#include "desktop/notify/ask_pacing.h"

#include <gtest/gtest.h>

namespace pelorin::desktop {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// One step: at `at` after the start, either take a turn (and expect `granted`) or release.
struct Step {
  milliseconds at;
  bool release;
  bool granted;
};

struct PacingCase {
  const char* name;
  std::vector<Step> steps;
};

TEST(AskPacing, AsksAtMostOncePerPauseUntilReleased) {
  // With a 10 s pause, the third case grants at 0 and refuses at 8000. It grants at 10000, because
  // a hold exactly 10 s old is not younger than the pause. It then refuses at 12000 and grants at
  // 20000.
  const PacingCase cases[] = {
      {"the first ask is made at once", {{milliseconds(0), false, true}}},
      {"asks within the pause wait",
       {{milliseconds(0), false, true}, {milliseconds(2000), false, false}, {milliseconds(9999), false, false}}},
      {"the pause counts from the ask made, not from the refused ones",
       {{milliseconds(0), false, true},
        {milliseconds(8000), false, false},
        {milliseconds(10000), false, true},
        {milliseconds(12000), false, false},
        {milliseconds(20000), false, true}}},
      {"a release lets the next ask through at once",
       {{milliseconds(0), false, true},
        {milliseconds(1000), true, false},
        {milliseconds(1000), false, true},
        {milliseconds(3000), false, false}}},
  };
  for (const auto& c : cases) {
    AskPacing pacing(seconds(10));
    // Times start from a fixed point 1000 s after the clock's epoch, so the runs do not depend on
    // the real clock.
    const auto start = AskPacing::Clock::time_point() + seconds(1000);
    for (const auto& step : c.steps) {
      if (step.release) {
        pacing.release();
        continue;
      }
      EXPECT_EQ(pacing.take_turn(start + step.at), step.granted) << c.name << " at " << step.at.count() << " ms";
    }
  }
}

}  // namespace
}  // namespace pelorin::desktop
