#include "helpers/remote/stream/stream_frame.h"

#include <gtest/gtest.h>

#include <vector>

namespace pelorin::remote::stream {
namespace {

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// Feeds `reads` one by one and collects every frame cut; stops at a bad length.
struct Decoded {
  std::vector<Frame> frames;
  bool bad = false;
  std::size_t pending = 0;
};
Decoded decode(const std::vector<std::string>& reads) {
  FrameDecoder d;
  Decoded r;
  for (const auto& chunk : reads) {
    d.feed(chunk);
    Frame f;
    for (;;) {
      auto cut = d.next(f);
      if (cut == FrameDecoder::Cut::frame) {
        r.frames.push_back(f);
        continue;
      }
      r.bad = cut == FrameDecoder::Cut::bad_length;
      break;
    }
    if (r.bad) break;
  }
  r.pending = d.pending();
  return r;
}

TEST(FrameEncoder, GoldenBytes) {
  EXPECT_EQ(*encode_frame(MessageType::stats, "{}"), std::string("\x00\x00\x00\x03\x04{}", 7));
  EXPECT_EQ(*encode_frame(MessageType::error, ""), std::string("\x00\x00\x00\x01\x06", 5));
  std::string big(300, 'x');
  EXPECT_EQ(encode_frame(MessageType::frame, big)->substr(0, 5), std::string("\x00\x00\x01\x2d\x02", 5));
  EXPECT_EQ(*encode_json_frame(MessageType::secure, json::OrderedJson{{"on", true}}),
            std::string("\x00\x00\x00\x0c\x05{\"on\":true}", 16));
}

TEST(FrameEncoder, PayloadsWhoseLengthCannotBeFramedAreRefused) {
  EXPECT_TRUE(frame_fits(0xFFFFFFFEu));  // L = 2^32 - 1
  EXPECT_FALSE(frame_fits(0xFFFFFFFFu));
}

TEST(FrameDecoder, CutsFramesWhateverTheReadBoundaries) {
  std::string a = *encode_frame(MessageType::config, R"({"fps":30})");
  std::string b = *encode_frame(MessageType::keyframe, "");
  std::string both = a + b;
  struct Case {
    const char* name;
    std::vector<std::string> reads;
  };
  const Case cases[] = {
      {"two frames in one read", {both}},
      {"byte by byte", [&] {
         std::vector<std::string> v;
         for (char c : both) v.emplace_back(1, c);
         return v;
       }()},
      {"first in three reads", {a.substr(0, 2), a.substr(2, 5), a.substr(7) + b}},
      {"split inside the second header", {a + b.substr(0, 3), b.substr(3)}},
  };
  for (const auto& c : cases) {
    Decoded r = decode(c.reads);
    ASSERT_EQ(r.frames.size(), 2u) << c.name;
    EXPECT_FALSE(r.bad) << c.name;
    EXPECT_EQ(r.frames[0].type, 16) << c.name;
    EXPECT_EQ(r.frames[0].payload, R"({"fps":30})") << c.name;
    EXPECT_EQ(r.frames[1].type, 18) << c.name;
    EXPECT_EQ(r.frames[1].payload, "") << c.name;
    EXPECT_EQ(r.pending, 0u) << c.name;
  }
}

TEST(FrameDecoder, LengthLimits) {
  const std::uint32_t max = kMaxIncomingLength;
  struct Case {
    const char* name;
    std::uint32_t len;
    bool bad;
  };
  const Case cases[] = {
      {"zero", 0, true},           {"type only", 1, false},           {"8 MiB exactly", max, false},
      {"8 MiB + 1", max + 1, true}, {"largest 32-bit", 0xFFFFFFFFu, true},
  };
  for (const auto& c : cases) {
    // The bad length is seen from its four bytes alone, before the type or any payload arrives.
    Decoded length_only = decode({be32(c.len)});
    EXPECT_EQ(length_only.bad, c.bad) << c.name;
    if (c.bad) continue;
    std::string payload(c.len - 1, 'p');
    Decoded whole = decode({be32(c.len) + "\x13", payload.substr(0, payload.size() / 2), payload.substr(payload.size() / 2)});
    ASSERT_EQ(whole.frames.size(), 1u) << c.name;
    EXPECT_EQ(whole.frames[0].type, 0x13) << c.name;
    EXPECT_EQ(whole.frames[0].payload.size(), c.len - 1u) << c.name;
  }
}

TEST(FrameDecoder, StopsAtABadLengthAfterTheGoodFramesBeforeIt) {
  Decoded r = decode({*encode_frame(MessageType::stop, "") + be32(0) + "\x10" + *encode_frame(MessageType::copy, "")});
  ASSERT_EQ(r.frames.size(), 1u);
  EXPECT_EQ(r.frames[0].type, 22);
  EXPECT_TRUE(r.bad);
}

TEST(FrameDecoder, AFrameHeaderWithoutItsRestStaysPending) {
  Decoded r = decode({be32(5), "\x10"});
  EXPECT_TRUE(r.frames.empty());
  EXPECT_FALSE(r.bad);
  EXPECT_EQ(r.pending, 5u);
}

TEST(PayloadObject, AnythingButAnObjectIsEmpty) {
  const char* empty_cases[] = {"", "not json", "[1,2]", "42", "\"text\"", "null", "{\"a\":"};
  for (const char* text : empty_cases) EXPECT_EQ(payload_object(text), json::Json::object()) << text;
  EXPECT_EQ(payload_object(R"({"n":3})"), (json::Json{{"n", 3}}));
}

}  // namespace
}  // namespace pelorin::remote::stream
