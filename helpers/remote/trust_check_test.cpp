#include "helpers/remote/trust_check.h"

#include <gtest/gtest.h>

#include <atomic>

#include "helpers/common/fake_clock.h"
#include "helpers/common/manual_queue.h"

namespace pelorin::remote::stream {
namespace {

using namespace std::chrono_literals;

TEST(TrustCheck, AYesIsReusedForAWhileANoIsAskedEveryTime) {
  helpers::FakeClock clock;
  helpers::SerialQueue queue("trust test");
  std::atomic<bool> on = false;
  std::atomic<int> asked = 0;
  TrustCheck trusted([&] { return ++asked, on.load(); }, clock, queue, false);
  EXPECT_FALSE(trusted());
  EXPECT_FALSE(trusted());
  EXPECT_EQ(asked, 2);
  on = true;  // turned on: the very next message is taken
  EXPECT_TRUE(trusted());
  clock.advance(kTrustReuse - 1ms);
  EXPECT_TRUE(trusted());
  EXPECT_EQ(asked, 3);
  on = false;  // turned off: taken for what is left of the reuse, then refused
  clock.advance(1ms);
  EXPECT_FALSE(trusted());
  EXPECT_FALSE(trusted());
  EXPECT_EQ(asked, 5);
}

// A question the bus does not answer holds the first caller for kTrustWait at
// most; later callers take the latest answer at once, one question on its way.
TEST(TrustCheck, AnUnansweredQuestionKeepsNoCallerWaiting) {
  for (bool first : {false, true}) {
    SCOPED_TRACE(first);
    helpers::FakeClock clock;
    double queue_time = 0;
    helpers::ManualQueue queue(queue_time);  // runs nothing until told
    int asked = 0;
    TrustCheck trusted([&] { return ++asked, !first; }, clock, queue, first);
    for (int i = 0; i < 10; ++i) {
      clock.advance(kTrustReuse);
      EXPECT_EQ(trusted(), first);
    }
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(queue.pending(), 1u);
    queue.run_due();
    EXPECT_EQ(trusted(), !first);
  }
}

}  // namespace
}  // namespace pelorin::remote::stream
