/*
 * Checks parse_signal against a table of accepted and rejected texts: names with and without SIG,
 * mixed case, Unicode white space, signed numbers at the int32 limits, and malformed input.
 */
#include "broker/signals.h"

#include <gtest/gtest.h>

#include <csignal>

namespace pelorin::broker {
namespace {

TEST(ParseSignal, NamesNumbersAndRejects) {
  struct Case {
    const char* text;
    std::optional<int> signal;
  };
  // The plain numbers expected for names such as STOP, USR1 and WINCH hold only where the
  // platform's signal constants have these values.
  const Case cases[] = {
      {"SIGTERM", SIGTERM},
      {"term", SIGTERM},
      {"15", 15},
      {" sigint\t", SIGINT},
      {"\xC2\xA0INT\xE3\x80\x80", SIGINT},  // no-break space and ideographic space trimmed
      {"+10", 10},
      {"-3", -3},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"STOP", 19},
      {"TSTP", 20},
      {"CONT", 18},
      {"USR1", 10},
      {"sigusr2", 12},
      {"WINCH", 28},
      {"KILL", 9},
      {"SIG", std::nullopt},
      {"SIG INT", std::nullopt},
      {"9x", std::nullopt},
      {"FOO", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"2147483648", std::nullopt},
      {"+", std::nullopt},
      {"sigsig", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_signal(c.text), c.signal) << c.text;
}

}  // namespace
}  // namespace pelorin::broker
