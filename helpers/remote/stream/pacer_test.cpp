#include "helpers/remote/stream/pacer.h"

#include <gtest/gtest.h>

#include "helpers/common/fake_clock.h"

namespace pelorin::remote::stream {
namespace {

using namespace std::chrono_literals;
using Kind = Pacer<int>::Step::Kind;

struct Rig {
  helpers::FakeClock clock;
  Pacer<int> pacer{clock};
  helpers::Clock::duration interval = frame_interval(15);
  Pacer<int>::Step pump() { return pacer.pump(interval); }
};

TEST(Pacer, NoFrameWithoutACredit) {
  Rig rig;
  rig.pacer.image(1);
  EXPECT_EQ(rig.pump().kind, Kind::idle);
  rig.pacer.image(2);
  rig.clock.advance(1s);
  EXPECT_EQ(rig.pump().kind, Kind::idle);
  // A credit then gives one frame at once, of the newest image only.
  rig.pacer.credit(1);
  auto step = rig.pump();
  EXPECT_EQ(step.kind, Kind::encode);
  EXPECT_TRUE(step.key);  // the first frame of a capture
  EXPECT_EQ(*rig.pacer.latest(), 2);
  EXPECT_EQ(rig.pacer.credits(), 0);
  rig.pacer.image(3);
  rig.clock.advance(1s);
  EXPECT_EQ(rig.pump().kind, Kind::idle);
}

TEST(Pacer, NothingWithoutAnImageOrAChange) {
  Rig rig;
  rig.pacer.credit(8);
  EXPECT_EQ(rig.pump().kind, Kind::idle);  // credits but no image yet
  rig.pacer.image(1);
  EXPECT_EQ(rig.pump().kind, Kind::encode);
  rig.clock.advance(1s);
  EXPECT_EQ(rig.pump().kind, Kind::idle);  // unchanged screen, no key frame wanted
  EXPECT_EQ(rig.pacer.credits(), 7);
}

TEST(Pacer, CreditsAreCappedAndCanBeTakenAway) {
  Rig rig;
  rig.pacer.credit(5);
  rig.pacer.credit(5);
  EXPECT_EQ(rig.pacer.credits(), 8);
  rig.pacer.credit(-10);
  EXPECT_EQ(rig.pacer.credits(), -2);
  rig.pacer.image(1);
  EXPECT_EQ(rig.pump().kind, Kind::idle);
  rig.pacer.credit(INT64_MIN);
  rig.pacer.credit(INT64_MIN);  // saturates instead of wrapping to a large positive count
  EXPECT_EQ(rig.pacer.credits(), INT64_MIN);
  rig.pacer.credit(INT64_MAX);
  EXPECT_EQ(rig.pacer.credits(), -1);
  rig.pacer.credit(INT64_MAX);
  EXPECT_EQ(rig.pacer.credits(), 8);
}

TEST(Pacer, MinimumIntervalKeepsOnlyTheNewestImage) {
  Rig rig;
  rig.pacer.credit(8);
  rig.pacer.image(1);
  ASSERT_EQ(rig.pump().kind, Kind::encode);
  rig.clock.advance(10ms);
  rig.pacer.image(2);
  auto step = rig.pump();
  ASSERT_EQ(step.kind, Kind::wait);
  // 1/15 s after the first encode started.
  EXPECT_EQ(step.wait, frame_interval(15) - 10ms);
  rig.clock.advance(20ms);
  rig.pacer.image(3);
  EXPECT_EQ(rig.pump().kind, Kind::wait);
  rig.clock.advance(step.wait - 20ms);
  step = rig.pump();
  EXPECT_EQ(step.kind, Kind::encode);
  EXPECT_FALSE(step.key);
  EXPECT_EQ(*rig.pacer.latest(), 3);
  EXPECT_EQ(rig.pump().kind, Kind::idle);  // image 2 is never encoded
  EXPECT_EQ(rig.pacer.credits(), 6);
}

TEST(Pacer, KeyFrameRequests) {
  Rig rig;
  rig.pacer.credit(8);
  rig.pacer.image(1);
  ASSERT_TRUE(rig.pump().key);
  rig.clock.advance(1s);
  // A key frame of the unchanged screen.
  rig.pacer.keyframe();
  auto step = rig.pump();
  EXPECT_EQ(step.kind, Kind::encode);
  EXPECT_TRUE(step.key);
  // A capture restart wants a key frame of its next image.
  rig.clock.advance(1s);
  rig.pacer.capture_started();
  rig.pacer.image(2);
  step = rig.pump();
  EXPECT_TRUE(step.key);
  rig.clock.advance(1s);
  rig.pacer.image(3);
  EXPECT_FALSE(rig.pump().key);
}

TEST(Pacer, FrameIntervalAndDirtyShare) {
  EXPECT_EQ(frame_interval(0.1), 10s);
  EXPECT_EQ(frame_interval(60), std::chrono::nanoseconds(16666666));
  EXPECT_DOUBLE_EQ(dirty_share(0, 0, 0), 0);
  EXPECT_DOUBLE_EQ(dirty_share(50, 10, 10), 0.5);
  EXPECT_DOUBLE_EQ(dirty_share(300, 10, 10), 1);  // overlapping rectangles
  EXPECT_DOUBLE_EQ(dirty_share(5, 0, 0), 1);
}

}  // namespace
}  // namespace pelorin::remote::stream
