#include "common/utf8.h"

#include <gtest/gtest.h>

using namespace pelorin::utf8;

namespace {
const std::string kR = "\xEF\xBF\xBD";
}

TEST(Utf8, LossyDecodingReplacesMaximalSubparts) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xFF", kR},
      {"a\x80" "b", "a" + kR + "b"},
      {"\xE2\x82" "A", kR + "A"},             // truncated sequence followed by ASCII: one replacement
      {"\xF0\x80\x80", kR + kR + kR},           // F0 80 is never valid: each byte replaced
      {"\xED\xA0\x80", kR + kR + kR},           // surrogate
      {"\xF4\x90\x80\x80", kR + kR + kR + kR},   // beyond U+10FFFF
      {"\xC0\xAF", kR + kR},                   // overlong
      {"\xE2\x82", kR},                       // incomplete at the end of final input
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_lossy(c.in), c.out) << c.in;
}

TEST(Utf8, AsciiRunsOfEveryLengthAroundOtherBytes) {
  // ASCII is skipped a word at a time; a byte that is not ASCII is found at any
  // offset, and a sequence cut at the end is still handed back as carry.
  for (std::size_t k = 0; k < 20; ++k) {
    const std::string a(k, 'a'), b(k + 3, 'b');
    EXPECT_EQ(decode_lossy(a + "\xFF" + b + "\xC3\xA9" + a), a + kR + b + "\xC3\xA9" + a) << k;
    std::string out;
    EXPECT_EQ(append_lossy(out, b + "\xE2\x82", false), 2u) << k;
    EXPECT_EQ(out, b) << k;
  }
}

TEST(Utf8, Utf16RunsEndOnCodePointBoundaries) {
  std::u32string text(15, U'a');
  text += U'\U0001F600';
  auto runs = utf16_runs(text, 16);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].size(), 15u);
  EXPECT_EQ(runs[1], std::u32string(U"\U0001F600"));
  EXPECT_EQ(utf16_runs(std::u32string(40, U'b'), 16).size(), 3u);
  EXPECT_TRUE(utf16_runs(U"", 16).empty());
}

TEST(Utf8, PrefixNeverCutsASequence) {
  struct Case {
    std::string in;
    std::size_t max;
    std::string out;
  };
  const Case cases[] = {
      {"abc", 5, "abc"},
      {"abc", 2, "ab"},
      {"a\xC3\xA9", 2, "a"},  // the cut falls inside a two-byte sequence
      {"a\xC3\xA9", 3, "a\xC3\xA9"},
      {"\xF0\x9F\x98\x80!", 3, ""},  // inside a four-byte one, at its last byte
      {"\xF0\x9F\x98\x80!", 4, "\xF0\x9F\x98\x80"},
      {"\x80\x80\x80\x80\x80\x80", 5, "\x80\x80"},  // stray continuation bytes: at most three dropped
      {"", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(prefix(c.in, c.max), c.out) << c.in << " " << c.max;
}
