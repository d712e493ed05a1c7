#include "broker/json_text.h"

#include <gtest/gtest.h>

#include <random>

#include "common/json.h"
#include "common/utf8.h"

namespace pelorin::broker {
namespace {

// The hot path must write exactly what the JSON library writes for the same text.
TEST(JsonText, MatchesTheJsonLibrary) {
  std::string every_ascii;
  for (int c = 0; c < 0x80; ++c) every_ascii.push_back(static_cast<char>(c));
  const std::string cases[] = {
      "", "plain", "a\"b\\c", "\r\n\t\b\f", std::string("nul\0byte", 8), "\x1b[31mred\x1b[0m",
      "\xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD", every_ascii, "/</script>", "\x7f",
      "a run of plain text longer than sixteen bytes\n\"quoted\" and \\ \xC3\xA9 within",
  };
  for (const auto& text : cases) {
    std::string ours;
    append_json_string(ours, text);
    EXPECT_EQ(ours, json::dump(json::OrderedJson(text))) << ours;
  }
}

// Output bytes cut into pieces anywhere: each piece's JSON string is what the
// JSON library writes for the text that the piece adds to the decoding of the
// stream so far (a sequence cut at its end waiting for the next piece), and a
// piece that is skipped leaves the same carry as one that is written.
TEST(JsonText, StreamWritesTheDecodedTextOfEachPiece) {
  // Bytes that matter to decoding and escaping, and plenty of plain ASCII so
  // that both the wide scan and its tail see every case at every offset.
  const std::string alphabet = std::string("\x00\x01\x1b\n\r\t\"\\\x7f", 9) +
                               "\x80\x8f\x90\x9f\xa0\xbf\xc0\xc2\xc3\xdf\xe0\xe2\xed\xef\xf0\xf4\xf5\xff";
  std::mt19937 random(23);
  for (int round = 0; round < 3000; ++round) {
    std::string bytes;
    const int length = static_cast<int>(random() % 80);
    for (int i = 0; i < length; ++i) {
      bytes.push_back(random() % 3 == 0 ? alphabet[random() % alphabet.size()] : static_cast<char>('a' + random() % 26));
    }
    JsonTextStream ours;
    std::size_t decoded = 0;  // length of the decoding of the pieces so far
    std::size_t at = 0;
    while (at < bytes.size()) {
      const std::size_t n = std::min<std::size_t>(bytes.size() - at, 1 + random() % 24);
      const std::string piece = bytes.substr(at, n);
      at += n;
      std::string so_far;
      utf8::append_lossy(so_far, std::string_view(bytes).substr(0, at), false);
      const std::string text = so_far.substr(decoded);
      decoded = so_far.size();
      if (random() % 4 == 0) {
        ours.skip(piece);
        continue;
      }
      std::string out = "prefix";
      const bool written = ours.append(out, piece);
      ASSERT_EQ(written, !text.empty()) << testing::PrintToString(bytes);
      ASSERT_EQ(out, written ? "prefix" + json::dump(json::OrderedJson(text)) : "prefix")
          << testing::PrintToString(bytes) << " piece " << testing::PrintToString(piece);
    }
  }
}

}  // namespace
}  // namespace pelorin::broker
