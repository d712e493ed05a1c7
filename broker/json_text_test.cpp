#include "broker/json_text.h"

#include <gtest/gtest.h>

#include "common/json.h"

namespace pelorin::broker {
namespace {

// The hot path must write exactly what the JSON library writes for the same text.
TEST(JsonText, MatchesTheJsonLibrary) {
  std::string every_ascii;
  for (int c = 0; c < 0x80; ++c) every_ascii.push_back(static_cast<char>(c));
  const std::string cases[] = {
      "", "plain", "a\"b\\c", "\r\n\t\b\f", std::string("nul\0byte", 8), "\x1b[31mred\x1b[0m",
      "\xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD", every_ascii, "/</script>", "\x7f",
  };
  for (const auto& text : cases) {
    std::string ours;
    append_json_string(ours, text);
    EXPECT_EQ(ours, json::dump(json::OrderedJson(text))) << ours;
  }
}

}  // namespace
}  // namespace pelorin::broker
