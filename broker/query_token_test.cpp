/*
 * Tests percent decoding and the token check against a 48-character token, case by case: what
 * decodes, which pair decides, and where a lone or short escape, a wrong length or a fragment
 * makes the check fail.
 */
#include "broker/query_token.h"

#include <gtest/gtest.h>

namespace pelorin::broker {
namespace {

TEST(PercentDecode, EscapesPlusAndBrokenEscapes) {
  EXPECT_EQ(percent_decode("a+b"), "a b");
  EXPECT_EQ(percent_decode("%61%4A%4a"), "aJJ");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%4"), "%4");
  EXPECT_EQ(percent_decode("%zz1"), "%zz1");
  // The first "%" has no hex digits after it, so it stays literal, and "%41" decodes to "A".
  EXPECT_EQ(percent_decode("%%41"), "%A");
  EXPECT_EQ(percent_decode("%2B"), "+");
  EXPECT_EQ(percent_decode("%E2%82%AC"), "\xE2\x82\xAC");
  // 0xFF is never valid UTF-8, so the lossy decode yields the three bytes of U+FFFD.
  EXPECT_EQ(percent_decode("%FF"), "\xEF\xBF\xBD");  // invalid UTF-8 becomes U+FFFD
}

TEST(TokenCheck, FirstTokenPairDecides) {
  const std::string t = "0123456789abcdef0123456789abcdef0123456789abcdef";
  struct Case {
    std::string target;
    bool accepted;
  };
  // The "+" case keeps 48 characters but decodes the last one to a blank, so it fails on bytes,
  // not length; a trailing "%" stays literal, making the value 49 bytes.
  const Case cases[] = {
      {"/?token=" + t, true},
      {"/anything?x=1&token=" + t, true},
      {"/?token=" + t + "#frag", true},
      {"/?token=" + t + "&token=wrong", true},
      {"/?&&token=" + t, true},
      {"/?%74oken=" + t, true},  // the key is decoded too
      {"/?token=%30" + t.substr(1), true},
      {"/?token=wrong&token=" + t, false},
      {"/?TOKEN=" + t, false},
      {"/token=" + t, false},
      {"/?token", false},
      {"/?token=" + t + "%", false},
      {"/?token=" + t + "%4", false},
      {"/?token=" + t.substr(1), false},
      {"/?token=" + t.substr(0, 47) + "+", false},
      {"/?x#token=" + t, false},
  };
  for (const auto& c : cases) EXPECT_EQ(request_target_has_token(c.target, t), c.accepted) << c.target;
}

TEST(TokenCheck, ComparisonNeedsEqualLengthAndBytes) {
  EXPECT_TRUE(constant_time_equal("abc", "abc"));
  EXPECT_FALSE(constant_time_equal("abc", "abd"));
  EXPECT_FALSE(constant_time_equal("xbc", "abc"));
  EXPECT_FALSE(constant_time_equal("abc", "abcd"));
  EXPECT_TRUE(constant_time_equal("", ""));
}

}  // namespace
}  // namespace pelorin::broker
