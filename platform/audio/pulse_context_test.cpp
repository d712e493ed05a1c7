#include "platform/audio/pulse_context.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "testing/temp_dir.h"

namespace pelorin::audio {
namespace {

// With no sound server, every attempt counts once towards the slower retries,
// also one that libpulse turns down inside the connect call itself.
TEST(PulseContext, AnAttemptRefusedAtOnceCountsOnce) {
  test_support::TempDir dir;
  ASSERT_EQ(::setenv("PULSE_SERVER", ("unix:" + (dir.path() / "none").string()).c_str(), 1), 0);
  auto pulse = PulseContext::open("pelorin test", /*autospawn=*/false);
  ::unsetenv("PULSE_SERVER");
  ASSERT_TRUE(pulse) << pulse.error();
  EXPECT_FALSE((*pulse)->ready());
  EXPECT_EQ((*pulse)->failed_attempts(), 1);
}

}  // namespace
}  // namespace pelorin::audio
