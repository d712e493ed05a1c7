#include "helpers/remote/stream/stream_config.h"

#include <gtest/gtest.h>

namespace pelorin::remote::stream {
namespace {

using json::Json;

TEST(StreamConfig, ClampingAndRounding) {
  struct Case {
    const char* name;
    Json cfg;
    int width, height;
    double fps;
    int kbps;
    const char* codec;
  };
  const Case cases[] = {
      {"empty", Json::object(), 1280, 800, 15, 2000, "h264"},
      {"odd width rounds down", {{"width", 1001}}, 1000, 800, 15, 2000, "h264"},
      {"fraction cut toward zero", {{"width", 1003.9}, {"height", 601.5}}, 1002, 600, 15, 2000, "h264"},
      {"width 1", {{"width", 1}}, 2, 800, 15, 2000, "h264"},
      {"negative width", {{"width", -640}}, 2, 800, 15, 2000, "h264"},
      {"huge size", {{"width", 1e300}, {"height", 40001}}, 16384, 16384, 15, 2000, "h264"},
      {"width as string ignored", {{"width", "640"}}, 1280, 800, 15, 2000, "h264"},
      {"fps 0", {{"fps", 0}}, 1280, 800, 0.1, 2000, "h264"},
      {"fps 120", {{"fps", 120}}, 1280, 800, 60, 2000, "h264"},
      {"fps fraction kept", {{"fps", 7.5}}, 1280, 800, 7.5, 2000, "h264"},
      {"kbps 10", {{"kbps", 10}}, 1280, 800, 15, 50, "h264"},
      {"kbps 90000", {{"kbps", 90000}}, 1280, 800, 15, 50000, "h264"},
      {"kbps -1e300", {{"kbps", -1e300}}, 1280, 800, 15, 50, "h264"},
      {"jpeg", {{"codec", "jpeg"}}, 1280, 800, 15, 2000, "jpeg"},
      {"upper case codec ignored", {{"codec", "H264"}}, 1280, 800, 15, 2000, "h264"},
      {"unknown codec ignored", {{"codec", "vp9"}}, 1280, 800, 15, 2000, "h264"},
      {"wrong types ignored", {{"fps", "30"}, {"kbps", true}, {"codec", 1}}, 1280, 800, 15, 2000, "h264"},
  };
  for (const auto& c : cases) {
    StreamSettings s;
    apply_config(s, c.cfg);
    EXPECT_EQ(s.width, c.width) << c.name;
    EXPECT_EQ(s.height, c.height) << c.name;
    EXPECT_DOUBLE_EQ(s.fps, c.fps) << c.name;
    EXPECT_EQ(s.kbps, c.kbps) << c.name;
    EXPECT_EQ(s.codec, c.codec) << c.name;
  }
}

TEST(StreamConfig, WhatCountsAsAChange) {
  struct Case {
    const char* name;
    Json cfg;
    bool changed;
  };
  const Case cases[] = {
      {"empty", Json::object(), false},
      {"rate, bit rate and codec only", {{"fps", 30}, {"kbps", 8000}, {"codec", "jpeg"}}, false},
      {"same width", {{"width", 1280}}, false},
      {"width compared before rounding", {{"width", 1281}}, true},
      {"new height", {{"height", 720}}, true},
      {"new display", {{"display", 2}}, true},
      {"same display", {{"display", 1}}, false},
      {"negative display ignored", {{"display", -1}}, false},
      {"display beyond 32 bits ignored", {{"display", 4294967296.0}}, false},
      {"fractional display ignored", {{"display", 2.5}}, false},
      {"app", {{"app", "org.example.Editor"}}, true},
      {"same app", {{"app", "org.example.Term"}}, false},
      {"back to display mode", {{"app", ""}}, true},
      {"window", {{"window", 77}}, true},
      {"app as number ignored", {{"app", 3}}, false},
  };
  for (const auto& c : cases) {
    StreamSettings s;
    s.display = 1;
    s.app = "org.example.Term";
    EXPECT_EQ(apply_config(s, c.cfg), c.changed) << c.name;
  }
  StreamSettings s;
  apply_config(s, Json{{"display", 4294967295.0}, {"window", 9}, {"app", "a.b"}});
  EXPECT_EQ(s.display, 4294967295u);
  EXPECT_EQ(s.window, 9u);
  EXPECT_EQ(s.app, "a.b");
}

TEST(StreamConfig, RestartOrReconfigure) {
  // The first config starts a capture even when nothing changed.
  EXPECT_EQ(capture_action(false, false), CaptureAction::start);
  EXPECT_EQ(capture_action(true, false), CaptureAction::start);
  EXPECT_EQ(capture_action(true, true), CaptureAction::start);
  EXPECT_EQ(capture_action(false, true), CaptureAction::reconfigure);
}

TEST(StreamConfig, PicturesAreNeverLargerThanTheCapturedDisplay) {
  struct Case {
    const char* name;
    int width, height;
    double display_width, display_height;
    PictureSize size;
  };
  const Case cases[] = {
      {"within the display", 1280, 800, 1920, 1080, {1280, 800}},
      {"smaller than the display keeps its size", 640, 2, 1280, 800, {640, 2}},
      {"the display's own size", 1920, 1080, 1920, 1080, {1920, 1080}},
      {"huge: scaled into the display, aspect kept", 16384, 16384, 1280, 800, {800, 800}},
      {"one side too wide", 4000, 500, 1280, 800, {1280, 160}},
      {"rounded down to even sides", 3000, 2000, 1279, 799, {1198, 798}},
      {"never below 2", 16384, 2, 1280, 800, {1280, 2}},
      {"no display size: unchanged", 16384, 16384, 0, 0, {16384, 16384}},
  };
  for (const auto& c : cases) EXPECT_EQ(bounded_size(c.width, c.height, c.display_width, c.display_height), c.size) << c.name;
}

TEST(StreamConfig, CreditCount) {
  struct Case {
    Json msg;
    std::int64_t n;
  };
  const Case cases[] = {
      {Json::object(), 1},  {{{"n", 3}}, 3},     {{{"n", -2}}, -2},
      {{{"n", "5"}}, 1},    {{{"n", 2.9}}, 2},   {{{"n", 1e300}}, INT64_MAX},
      {{{"n", nullptr}}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(credit_count(c.msg), c.n) << c.msg.dump();
}

}  // namespace
}  // namespace pelorin::remote::stream
