// The escape-sequence parser on its own: what each input turns into, and that
// the same input gives the same actions however it is cut into pieces (the
// fast paths for text and CSI must agree with the byte-by-byte state machine).
#include "term/parser.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <string>
#include <vector>

#include "common/utf8.h"

namespace pelorin::term {
namespace {

// Writes every action as text: runs of printed characters are joined, so that
// print, print_ascii and print_run cannot be told apart (they differ only in speed).
struct Recorder {
  // One entry per action in the order the parser gave it; consecutive printed characters become a
  // single "text ..." entry.
  std::vector<std::string> actions;
  // Printed characters not yet recorded, encoded as UTF-8. Every non-print action flushes them
  // first, so text before a control or sequence keeps its place in the order.
  std::string text;

  // An empty run records nothing, so two controls in a row give no empty "text" entry between
  // them.
  void flush() {
    if (!text.empty()) actions.push_back("text " + text);
    text.clear();
  }
  void print(char32_t c) { utf8::append(text, c); }
  void print_ascii(const unsigned char* p, std::size_t n) { text.append(reinterpret_cast<const char*>(p), n); }
  void print_run(const char32_t* run, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) utf8::append(text, run[i]);
  }
  void execute(unsigned char c) {
    flush();
    char buf[8];
    // Two uppercase hex digits after "x", so CR (0x0D) becomes "x0D"; the buffer holds those three
    // characters and the terminator.
    std::snprintf(buf, sizeof buf, "x%02X", c);
    actions.push_back(buf);
  }
  // Rebuilds the parameter text: the prefix marker, then each value joined by ':' where it is a
  // sub-parameter and ';' otherwise, with negative (omitted) values left empty, then intermediates
  // and the final byte. For example, ESC [1;;38:2m gives "1;;38:2m".
  static std::string sequence(const Sequence& s) {
    std::string out;
    if (s.prefix) out.push_back(s.prefix);
    for (int i = 0; i < s.count; ++i) {
      if (i > 0) out.push_back(s.sub[i] ? ':' : ';');
      if (s.value[i] >= 0) out += std::to_string(s.value[i]);
    }
    out.append(s.intermediates, static_cast<std::size_t>(s.intermediate_count));
    out.push_back(s.final);
    return out;
  }
  void esc_dispatch(const Sequence& s) {
    flush();
    // ESC sequences carry no parameters, so only intermediates and the final byte are shown; ESC (
    // B gives "esc (B".
    actions.push_back("esc " + std::string(s.intermediates, static_cast<std::size_t>(s.intermediate_count)) + s.final);
  }
  void csi_dispatch(const Sequence& s) {
    flush();
    actions.push_back("csi " + sequence(s));
  }
  void osc_dispatch(std::string_view body) {
    flush();
    actions.push_back("osc " + std::string(body));
  }
};

// Feeds the input as consecutive slices ending at each cut, then the rest, all to one parser, so
// state must carry over between calls. Cuts must ascend and lie within the input. With 5 bytes and
// cuts {2}, the slices are [0,2) and [2,5); with no cuts, the whole input goes in one call.
std::vector<std::string> parse_in_pieces(const std::string& input, const std::vector<std::size_t>& cuts) {
  Parser parser;
  Recorder recorder;
  std::size_t at = 0;
  auto feed_to = [&](std::size_t end) {
    parser.feed(reinterpret_cast<const unsigned char*>(input.data()) + at, end - at, recorder);
    at = end;
  };
  for (std::size_t cut : cuts) feed_to(cut);
  // The last slice may be empty when the final cut equals the input size.
  feed_to(input.size());
  // Trailing text has no following action to flush it.
  recorder.flush();
  return recorder.actions;
}

struct Case {
  const char* name;
  std::string input;
  std::vector<std::string> want;
};

const std::vector<Case>& cases() {
  using V = std::vector<std::string>;
  // Built once on first use and shared by every test.
  static const std::vector<Case> kAll = {
      {"plain text and controls", "ab\r\ncd\x07", V{"text ab", "x0D", "x0A", "text cd", "x07"}},
      {"DEL in text is dropped", "a\x7f" "b", V{"text ab"}},
      {"UTF-8 of two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", V{"text é€😀"}},
      {"invalid and cut UTF-8 become U+FFFD", "a\xff" "b\xe2\x82" "c", V{"text a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c"}},
      {"surrogate encoding refused", "\xed\xa0\x80", V{"text \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}},
      {"overlong encoding refused", "\xc0\xaf", V{"text \xEF\xBF\xBD\xEF\xBF\xBD"}},
      {"CSI without parameters", "\x1b[H", V{"csi H"}},
      {"CSI parameters, empty ones and sub-parameters", "\x1b[1;;38:2::1:2:3m", V{"csi 1;;38:2::1:2:3m"}},
      {"CSI private marker and intermediate", "\x1b[?25h\x1b[>1;2c\x1b[2 q", V{"csi ?25h", "csi >1;2c", "csi 2 q"}},
      {"CSI values saturate", "\x1b[99999999A", V{"csi 65535A"}},
      {"CSI marker after parameters spoils it", "\x1b[1?hX", V{"text X"}},
      {"controls inside CSI run at once", "\x1b[1\r2H", V{"x0D", "csi 12H"}},
      {"CAN aborts a sequence", "\x1b[12\x18" "A", V{"text A"}},
      {"ESC restarts a sequence", "\x1b[12\x1b[3A", V{"csi 3A"}},
      {"C1 CSI only in its UTF-8 form (a lone 0x9B byte is invalid UTF-8)", "\x9b" "5C\xc2\x9b" "6D",
       V{"text \xEF\xBF\xBD" "5C", "csi 6D"}},
      {"ESC dispatch with intermediate", "\x1b(B\x1b" "7\x1b#8", V{"esc (B", "esc 7", "esc #8"}},
      {"OSC ended by BEL", "\x1b]0;title\x07" "x", V{"osc 0;title", "text x"}},
      {"OSC ended by ST", "\x1b]8;;http://a\x1b\\x", V{"osc 8;;http://a", "esc \\", "text x"}},
      {"OSC non-ASCII kept only as presence", "\x1b]2;\xc3\xa9\x07", V{"osc 2;?"}},
      {"DCS, APC and PM strings are ignored", "\x1bP1$r\x1b\\\x1b_ab\x1b\\\x1b^cd\xc2\x9c" "z", V{"esc \\", "esc \\", "text z"}},
      {"many parameters keep the first 32", "\x1b[" + std::string(40 * 2, ';').replace(0, 1, "1") + "m",
       V{"csi 1" + std::string(31, ';') + "m"}},
  };
  return kAll;
}

TEST(Parser, ActionsOfEachInput) {
  // No cuts, so the whole input reaches the parser in one call and the fast paths see it.
  for (const Case& c : cases()) EXPECT_EQ(parse_in_pieces(c.input, {}), c.want) << c.name;
}

TEST(Parser, SameActionsWhereverTheInputIsCut) {
  for (const Case& c : cases()) {
    std::vector<std::size_t> every_byte;
    // Cuts at 1..size-1 make every slice a single byte; starting at 1 avoids an empty first slice.
    for (std::size_t i = 1; i < c.input.size(); ++i) every_byte.push_back(i);
    EXPECT_EQ(parse_in_pieces(c.input, every_byte), c.want) << c.name << ", byte by byte";
    // Every single cut point as well, so a sequence or UTF-8 character split in two places is
    // checked.
    for (std::size_t cut = 1; cut < c.input.size(); ++cut) {
      EXPECT_EQ(parse_in_pieces(c.input, {cut}), c.want) << c.name << ", cut at " << cut;
    }
  }
}

TEST(Parser, OscLongerThanItsLimitIsCutNotLost) {
  // The body is longer than the 8192 bytes the expected length allows.
  std::string body(10000, 'a');
  auto actions = parse_in_pieces("\x1b]" + body + "\x07" "b", {});
  ASSERT_EQ(actions.size(), 2u);
  // Only the first 8192 body bytes are kept, yet the BEL still ends the string, so "b" prints as
  // text.
  EXPECT_EQ(actions[0].size(), std::string("osc ").size() + 8192);
  EXPECT_EQ(actions[1], "text b");
}

}  // namespace
}  // namespace pelorin::term
