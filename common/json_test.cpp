/*
 * Tests the JSON helpers as callers see them. A failed parse is absent, and a getter given the
 * wrong type or a missing key is also absent. Integer reads are range-checked, while the
 * saturating reads clamp instead. Dumping invalid UTF-8 does not throw. Falsiness is settled case
 * by case, and parsing refuses nesting deeper than kMaxNesting.
 */
#include "common/json.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace pelorin::json;

TEST(Json, WrongTypeCountsAsAbsent) {
  // Each member has a type other than the one its getter asks for, so every getter yields nothing.
  // Looking a key up in an array is absent too, not an error.
  auto v = *parse<OrderedJson>(R"({"s":1,"b":"true","n":"5","o":[]})");
  EXPECT_FALSE(get_string(v, "s"));
  EXPECT_FALSE(get_bool(v, "b"));
  EXPECT_FALSE(get_integer<int>(v, "n"));
  EXPECT_FALSE(get_string(v, "missing"));
  EXPECT_FALSE(get_string(OrderedJson::array(), "s"));
}

TEST(Json, IntegerRangeChecks) {
  struct Case {
    const char* text;
    std::optional<std::uint16_t> u16;
    std::optional<std::int32_t> i32;
  };
  // The u16 and i32 columns differ where the range differs: 65536 and -1 fit int32 but not uint16.
  // Text with a fraction or an exponent is refused by both, and so are values only 64-bit types
  // can hold.
  const Case cases[] = {
      {"0", 0, 0},
      {"65535", 65535, 65535},
      {"65536", std::nullopt, 65536},
      {"-1", std::nullopt, -1},
      {"1.0", std::nullopt, std::nullopt},  // floats are not integers
      {"1e300", std::nullopt, std::nullopt},
      {"18446744073709551615", std::nullopt, std::nullopt},
      {"-9223372036854775808", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = *parse(c.text);
    EXPECT_EQ(as_integer<std::uint16_t>(v), c.u16) << c.text;
    EXPECT_EQ(as_integer<std::int32_t>(v), c.i32) << c.text;
  }
}

TEST(Json, SaturatingConversions) {
  // Out-of-range values clamp to the target's limits, NaN becomes 0 and fractions truncate toward
  // zero (-2.7 gives -2). 9.3e18 lies just above INT64_MAX, which is about 9.22e18.
  EXPECT_EQ(saturating_cast<std::uint16_t>(1e300), 65535);
  EXPECT_EQ(saturating_cast<std::uint16_t>(-1e300), 0);
  EXPECT_EQ(saturating_cast<std::uint16_t>(std::nan("")), 0);
  EXPECT_EQ(saturating_cast<std::int64_t>(9.3e18), INT64_MAX);
  EXPECT_EQ(saturating_cast<std::uint64_t>(1.9e19), UINT64_MAX);
  EXPECT_EQ(saturating_cast<int>(-2.7), -2);
  // The same clamping applies to parsed numbers, floats included (80.9 gives 80). A string holding
  // digits is still absent.
  EXPECT_EQ(as_saturated<std::uint16_t>(*parse("70000")), 65535);
  EXPECT_EQ(as_saturated<std::uint16_t>(*parse("-5")), 0);
  EXPECT_EQ(as_saturated<std::uint16_t>(*parse("80.9")), 80);
  EXPECT_EQ(as_saturated<std::int8_t>(*parse("-18446744073709551615")), -128);
  EXPECT_FALSE(as_saturated<int>(*parse("\"7\"")));
}

TEST(Json, DumpNeverThrowsOnInvalidUtf8) {
  OrderedJson v = {{"t", "data"}, {"d", std::string("a\xFF" "b")}};
  // The lone byte 0xFF is replaced by U+FFFD, encoded as EF BF BD. OrderedJson keeps "t" ahead of
  // "d" as inserted.
  EXPECT_EQ(dump(v), "{\"t\":\"data\",\"d\":\"a\xEF\xBF\xBD" "b\"}");
}

TEST(Json, ParseFailureIsAbsent) {
  EXPECT_FALSE(parse("{"));
  EXPECT_FALSE(parse(""));
  // A literal null is a successful parse, so it stays distinct from a failure.
  EXPECT_TRUE(parse("null"));
}

TEST(Json, Falsiness) {
  auto v = *parse<OrderedJson>(R"({"n":null,"f":false,"z":0,"zf":0.0,"e":"","t":true,"x":2,"s":"0","a":[],"o":{}})");
  // Null, false, both zeros, the empty string and a missing member are falsy. The string "0" and
  // empty containers are not.
  for (const char* k : {"n", "f", "z", "zf", "e", "missing"}) EXPECT_TRUE(is_falsy(member(v, k))) << k;
  for (const char* k : {"t", "x", "s", "a", "o"}) EXPECT_FALSE(is_falsy(member(v, k))) << k;
}

TEST(Json, DeepNestingIsRefused) {
  auto nested = [](int depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  // Exactly kMaxNesting levels are accepted and one more is refused. The objects built below check
  // the same limit for objects.
  EXPECT_TRUE(parse(nested(kMaxNesting, '[', ']')));
  EXPECT_FALSE(parse(nested(kMaxNesting + 1, '[', ']')));
  EXPECT_FALSE(parse<OrderedJson>(nested(60000, '[', ']')));  // would overflow the stack when copied
  std::string objects;
  for (int i = 0; i < kMaxNesting + 1; ++i) objects += "{\"a\":";
  objects += "1" + std::string(kMaxNesting + 1, '}');
  EXPECT_FALSE(parse(objects));
  // Brackets inside strings, escaped quotes included, do not count.
  std::string in_string = "[\"\\\"" + std::string(1000, '[') + "\"]";
  EXPECT_TRUE(parse(in_string));
}
