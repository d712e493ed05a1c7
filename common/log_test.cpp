/*
 * Checks format_utc_millis against known stamps, that now_millis reads a plausible clock, and how
 * escape_controls handles controls, UTF-8 and backslashes.
 */
#include "common/log.h"

#include <gtest/gtest.h>

using pelorin::log::format_utc_millis;

TEST(Log, UtcTimeStamps) {
  struct Case {
    std::uint64_t ms;
    const char* text;
  };
  // The cases cover the epoch, the 2000 leap day (divisible by 400), 2100's missing leap day and
  // the last millisecond of year 9999.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {951782400123ULL, "2000-02-29T00:00:00.123Z"},
      {1714554187042ULL, "2024-05-01T09:03:07.042Z"},
      {4107542399999ULL, "2100-02-28T23:59:59.999Z"},
      {4107542400000ULL, "2100-03-01T00:00:00.000Z"},  // 2100 is not a leap year
      {253402300799999ULL, "9999-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_utc_millis(c.ms), c.text);
}

TEST(Log, NowIsAfter2020) { EXPECT_GT(pelorin::log::now_millis(), 1577836800000ULL); }

TEST(Log, ControlCharactersAreEscaped) {
  using pelorin::log::escape_controls;
  // The embedded newline is escaped, so the text cannot pose as a second, time-stamped log line.
  EXPECT_EQ(escape_controls("exit a\n2026-01-01T00:00:00.000Z fatal"), "exit a\\n2026-01-01T00:00:00.000Z fatal");
  // The explicit length 8 keeps the trailing NUL, which is escaped as \x00.
  EXPECT_EQ(escape_controls(std::string_view("\r\t\x1b[2J\x7f\0", 8)), "\\r\\t\\x1b[2J\\x7f\\x00");
  EXPECT_EQ(escape_controls("caf\xC3\xA9 \\ ok"), "caf\xC3\xA9 \\ ok");
}
