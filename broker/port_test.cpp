/*
 * Checks parse_port against a table of values: the unset variable, signs, leading whitespace,
 * overflow past 65535 and past 64 bits, trailing text, and leading zeros.
 */
#include "broker/port.h"

#include <gtest/gtest.h>

namespace pelorin::broker {
namespace {

TEST(Port, ValuesOfTheEnvironmentVariable) {
  struct Case {
    std::optional<std::string_view> value;
    std::uint16_t port;
  };
  const Case cases[] = {
      {std::nullopt, 4579}, {"", 4579},     {"abc", 4579},   {"-1", 4579},   {"65536", 4579}, {"4579x", 4579},
      {"+", 4579},          {" 4600", 4579}, {"99999999999999999999", 4579}, {"+4600", 4600}, {"0", 0},
      {"65535", 65535},     {"00080", 80},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_port(c.value), c.port) << (c.value ? std::string(*c.value) : "unset");
  }
}

}  // namespace
}  // namespace pelorin::broker
