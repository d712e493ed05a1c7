#include "helpers/remote/stream/frame_payload.h"

#include <gtest/gtest.h>

namespace pelorin::remote::stream {
namespace {

using json::OrderedJson;

TEST(FrameHeader, KeysInDisplayAndAppMode) {
  HeaderFields f;
  f.display = 3;
  f.codec = "h264";
  f.key = true;
  f.width = 1280;
  f.height = 800;
  f.ts_ms = 1700000000123;
  f.last_input = 7;
  f.dirty = 0.25;
  EXPECT_EQ(json::dump(frame_header(f)),
            R"({"d":3,"c":"h264","k":true,"w":1280,"h":800,"ts":1700000000123,"in":7,"dirty":0.25})");
  f.app = AppView{Rect{100, 50, 1000, 500}, true};
  OrderedJson h = frame_header(f);
  EXPECT_EQ(h["win"], (OrderedJson{100.0, 50.0, 1000.0, 500.0}));
  EXPECT_EQ(h["fit"], (OrderedJson{0.0, 80.0, 1280.0, 640.0}));
  EXPECT_EQ(h["secure"], true);
  EXPECT_EQ(h.size(), 11u);
}

TEST(FrameHeader, FitArithmetic) {
  struct Case {
    const char* name;
    int w, h;
    Rect win, fit;
  };
  const Case cases[] = {
      {"wide window letterboxed", 1280, 800, {0, 0, 1000, 500}, {0, 80, 1280, 640}},
      {"tall window pillarboxed", 1280, 800, {0, 0, 400, 800}, {440, 0, 400, 800}},
      {"same aspect fills", 640, 400, {9, 9, 320, 200}, {0, 0, 640, 400}},
      {"rounding half away from zero", 101, 100, {0, 0, 100, 100}, {1, 0, 100, 100}},
      {"zero-size window: whole image", 1280, 800, {5, 5, 0, 300}, {0, 0, 1280, 800}},
      {"negative height: whole image", 64, 48, {0, 0, 10, -10}, {0, 0, 64, 48}},
  };
  for (const auto& c : cases) EXPECT_EQ(fit_rect(c.w, c.h, c.win), c.fit) << c.name;
}

TEST(FramePayload, LayoutAndHeaderLimit) {
  OrderedJson h{{"k", true}};
  EXPECT_EQ(*frame_payload(h, "JPEG"), std::string("\x00\x0a{\"k\":true}JPEG", 16));
  // {"x":"..."} is 8 bytes around the string.
  OrderedJson at_limit{{"x", std::string(65535 - 8, 'a')}};
  auto payload = frame_payload(at_limit, "m");
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->substr(0, 2), "\xff\xff");
  EXPECT_EQ(payload->size(), 2u + 65535u + 1u);
  OrderedJson over{{"x", std::string(65536 - 8, 'a')}};
  EXPECT_FALSE(frame_payload(over, "m"));
}

std::string nal(std::uint32_t len, char fill) {
  std::string s{static_cast<char>(len >> 24), static_cast<char>(len >> 16), static_cast<char>(len >> 8),
                static_cast<char>(len)};
  return s + std::string(len, fill);
}

TEST(AnnexB, ConversionTable) {
  const std::string sc("\0\0\0\1", 4);
  const std::vector<std::string_view> sets{"SPS", "PPS"};
  struct Case {
    const char* name;
    std::string sample;
    bool key;
    std::string want;
  };
  const Case cases[] = {
      {"key frame: parameter sets first", nal(2, 'a') + nal(1, 'b'), true, sc + "SPS" + sc + "PPS" + sc + "aa" + sc + "b"},
      {"delta frame: no parameter sets", nal(2, 'a') + nal(1, 'b'), false, sc + "aa" + sc + "b"},
      {"zero length ends the walk", nal(2, 'a') + nal(0, 'x') + nal(1, 'b'), false, sc + "aa"},
      {"unit past the end ends the walk", nal(2, 'a') + nal(9, 'b').substr(0, 6), false, sc + "aa"},
      {"trailing bytes shorter than a prefix", nal(1, 'a') + "\0\0", false, sc + "a"},
      {"empty sample", "", false, ""},
      {"empty key sample: only parameter sets", "", true, sc + "SPS" + sc + "PPS"},
      {"huge length", std::string("\xff\xff\xff\xff", 4) + "abc", false, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(annex_b(sets, c.sample, c.key), c.want) << c.name;
}

TEST(Encoding, JpegQualityFollowsTheBitRate) {
  EXPECT_DOUBLE_EQ(jpeg_quality_factor(2000), 0.5);
  EXPECT_DOUBLE_EQ(jpeg_quality_factor(50), 0.3);
  EXPECT_DOUBLE_EQ(jpeg_quality_factor(3400), 0.85);
  EXPECT_DOUBLE_EQ(jpeg_quality_factor(10000), 0.85);
}

TEST(Stats, Rounding) {
  struct Case {
    const char* name;
    double used, elapsed, encode_ms, dirty;
    const char* want;
  };
  const Case cases[] = {
      {"nothing yet", 0, 1, 0, 0, R"({"cpu":0.0,"encodeMs":0.0,"dirty":0.0})"},
      {"quarter core, one decimal", 0.25, 1, 12.34, 0.123456, R"({"cpu":25.0,"encodeMs":12.3,"dirty":0.123456})"},
      {"halves round away from zero", 0.12345, 1, 2.25, 1, R"({"cpu":12.3,"encodeMs":2.3,"dirty":1.0})"},
      {"zero elapsed time", 0.001, 0, 0.04, 0.5, R"({"cpu":100.0,"encodeMs":0.0,"dirty":0.5})"},
      {"two cores busy", 2.0, 1, 0, 0, R"({"cpu":200.0,"encodeMs":0.0,"dirty":0.0})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::dump(stats_message(c.used, c.elapsed, c.encode_ms, c.dirty)), c.want) << c.name;
}

}  // namespace
}  // namespace pelorin::remote::stream
