#include "helpers/remote/trust_check.h"

#include <gtest/gtest.h>

#include "helpers/common/fake_clock.h"

namespace pelorin::remote::stream {
namespace {

using namespace std::chrono_literals;

TEST(TrustCheck, AYesIsReusedForAWhileANoIsAskedEveryTime) {
  helpers::FakeClock clock;
  bool on = false;
  int asked = 0;
  TrustCheck trusted([&] {
    ++asked;
    return on;
  }, clock);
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

}  // namespace
}  // namespace pelorin::remote::stream
