#include "common/text.h"

#include <gtest/gtest.h>

#include <string>

using namespace pelorin::text;
using namespace std::string_literals;

TEST(Text, PercentDecoding) {
  struct Case {
    const char* input;
    Plus plus;
    std::string want;
  };
  const Case cases[] = {
      {"a%20b", Plus::kept, "a b"},       // an escaped space
      {"%41%4a%4A", Plus::kept, "AJJ"},   // hex digits of either case
      {"a+b", Plus::kept, "a+b"},         // "+" stays
      {"a+b%2B", Plus::space, "a b+"},    // form encoding: "+" a space, "%2B" a "+"
      {"%", Plus::kept, "%"},             // nothing follows
      {"%4", Plus::kept, "%4"},           // one digit only
      {"%zz%4", Plus::kept, "%zz%4"},     // not hex
      {"100%", Plus::kept, "100%"},       // "%" last
      {"%00%ff", Plus::kept, "\0\xff"s},  // raw bytes, NUL included
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.input, c.plus), c.want) << c.input;
}

TEST(Text, AsciiTrimming) {
  struct Case {
    std::string input;
    std::string_view set;
    std::string start, end, both;
  };
  const Case cases[] = {
      {" \t\n\r\f\va b\v\f\r\n\t ", kAsciiWhiteSpace, "a b\v\f\r\n\t ", " \t\n\r\f\va b", "a b"},
      {" \t\nline \n\t", kBlanks, "\nline \n\t", " \t\nline \n", "\nline \n"},  // line breaks stay
      {"", kAsciiWhiteSpace, "", "", ""},
      {" \r\n ", kAsciiWhiteSpace, "", "", ""},                                // nothing but white space
      {" \t ", kBlanks, "", "", ""},
      {"\u00a0\u3000x\u00a0", kAsciiWhiteSpace, "\u00a0\u3000x\u00a0", "\u00a0\u3000x\u00a0", "\u00a0\u3000x\u00a0"},  // not ASCII
      {" \u00e9\u2003 ", kAsciiWhiteSpace, "\u00e9\u2003 ", " \u00e9\u2003", "\u00e9\u2003"},  // multi-byte ends stay whole
      {"\0 x \0"s, kAsciiWhiteSpace, "\0 x \0"s, "\0 x \0"s, "\0 x \0"s},  // NUL is not white space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_start(c.input, c.set), c.start) << c.input;
    EXPECT_EQ(trim_end(c.input, c.set), c.end) << c.input;
    EXPECT_EQ(trim(c.input, c.set), c.both) << c.input;
  }
}

TEST(Text, AsciiCase) {
  EXPECT_EQ(ascii_lower("Content-LENGTH: 4 \u00c9\u0130"), "content-length: 4 \u00c9\u0130");  // non-ASCII stays
  EXPECT_TRUE(equals_ignoring_ascii_case("Transfer-Encoding", "transfer-ENCODING"));
  EXPECT_FALSE(equals_ignoring_ascii_case("\u00c9", "\u00e9"));
  EXPECT_FALSE(equals_ignoring_ascii_case("host", "hosts"));
}

TEST(Text, HexPairsAndNul) {
  EXPECT_EQ(decode_hex_pairs("41zz4a4"), "AJ");  // "zz" is skipped, as is the last single digit
  EXPECT_EQ(decode_hex_pairs("1b5b3141"), "\x1b[1A");
  EXPECT_EQ(decode_hex_pairs(""), "");
  EXPECT_TRUE(has_nul("a\0b"s));
  EXPECT_FALSE(has_nul("ab"));
}
