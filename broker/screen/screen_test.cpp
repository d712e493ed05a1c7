#include "broker/screen/screen.h"

#include <gtest/gtest.h>

#include <string>

#include "broker/screen/grid_rows.h"
#include "broker/screen/screen_state.h"

namespace pelorin::screen {
namespace {

std::string numbered_lines(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) {
    if (i != from) out += "\r\n";
    out += std::to_string(i);
  }
  return out;
}

std::string compact_text(const Screen& s, std::size_t i) {
  return cells_to_text(decode_compact_row(s.state().history.at(i)).cells);
}
std::string grid_text(const Screen& s, int line) { return cells_to_text(read_row(s.state().terminal.primary(), line).cells); }
std::size_t raw_history(const Screen& s) { return static_cast<std::size_t>(s.state().terminal.primary().history_size()); }

TEST(Screen, KeepsFourThousandHistoryLines) {
  // However the output is split, 5,000 lines on 24 rows keep the 4,000 lines before
  // the visible ones: 3,960 compact rows and 40 in the emulator.
  const std::string all = numbered_lines(1, 5000);
  for (bool one_piece : {true, false}) {
    Screen s = new_screen(80, 24);
    if (one_piece) {
      feed_screen(s, all);
    } else {
      for (std::size_t i = 0; i < all.size(); i += 7) feed_screen(s, std::string_view(all).substr(i, 7));
    }
    ASSERT_EQ(s.state().history.size(), 3960u) << one_piece;
    ASSERT_EQ(raw_history(s), 40u) << one_piece;
    EXPECT_EQ(compact_text(s, 0), "977") << one_piece;
    EXPECT_EQ(compact_text(s, 3959), "4936") << one_piece;
    EXPECT_EQ(grid_text(s, -40), "4937") << one_piece;
    EXPECT_EQ(grid_text(s, -1), "4976") << one_piece;
    EXPECT_EQ(grid_text(s, 0), "4977") << one_piece;
    EXPECT_EQ(grid_text(s, 23), "5000") << one_piece;
  }
}

TEST(Screen, OneFeedThatAddsManyRowsLosesNoHistory) {
  // No window of one feed may add more rows than the emulator keeps between spills.
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t history;
  };
  std::string digits;
  for (int i = 0; i < 1500; ++i) digits += "0123456789";
  std::string vertical_tabs;
  for (int i = 0; i < 1500; ++i) vertical_tabs += "x\r\v";
  const Case cases[] = {
      {"wrapped text without line feeds", digits, 1497},  // 1,500 full rows, 3 on the screen
      {"vertical tabs", vertical_tabs, 1498},             // 1,500 rows and the empty last one
  };
  for (const auto& c : cases) {
    Screen s = new_screen(10, 3);
    feed_screen(s, c.bytes);
    EXPECT_EQ(s.state().history.size() + raw_history(s), c.history) << c.name;
    EXPECT_EQ(compact_text(s, 0), c.bytes[0] == '0' ? "0123456789" : "x") << c.name;
  }
}

TEST(Screen, EraseOfSavedLinesAndFullResetEmptyBothHistories) {
  for (const char* control : {"\x1b[3J", "\x1b" "c"}) {
    Screen s = new_screen(80, 24);
    feed_screen(s, numbered_lines(1, 200));
    ASSERT_GT(s.state().history.size(), 0u);
    feed_screen(s, control);
    EXPECT_EQ(s.state().history.size(), 0u) << control;
    EXPECT_EQ(raw_history(s), 0u) << control;
    // History gathers again afterwards.
    feed_screen(s, "\r\n" + numbered_lines(1, 100));
    EXPECT_GT(s.state().history.size(), 0u) << control;
  }
}

TEST(Screen, HistoryStaysPutWhileTheAlternateScreenIsActive) {
  Screen s = new_screen(80, 24);
  feed_screen(s, numbered_lines(1, 150));
  const std::size_t compact = s.state().history.size();
  const std::size_t raw = raw_history(s);
  const std::string oldest = compact_text(s, 0);
  feed_screen(s, "\x1b[?1049h" + numbered_lines(1000, 1300));
  EXPECT_EQ(s.state().history.size(), compact);
  EXPECT_EQ(raw_history(s), raw);
  EXPECT_EQ(compact_text(s, 0), oldest);
  feed_screen(s, "\x1b[?1049l");
  EXPECT_EQ(grid_text(s, 23), "150");
}

TEST(Screen, ColouredTrailingBlanksSurviveTheCompactHistory) {
  Screen s = new_screen(20, 5);
  feed_screen(s, "ab\x1b[44m\x1b[K\x1b[0m\r\n" + numbered_lines(1, 60));
  ASSERT_GE(s.state().history.size(), 1u);
  TextRow row = decode_compact_row(s.state().history.at(0));
  ASSERT_EQ(row.cells.size(), 20u);
  EXPECT_EQ(row.cells[1].text, "b");
  for (std::size_t c = 2; c < 20; ++c) {
    EXPECT_EQ(row.cells[c].style.bg_kind, colour_indexed) << c;
    EXPECT_EQ(row.cells[c].style.bg_value[0], 4) << c;
    EXPECT_TRUE(row.cells[c].blank) << c;
  }
}

TEST(Screen, ReadsWrappedRows) {
  Screen s = new_screen(10, 4);
  feed_screen(s, "abcdefgh  ijklmnop  q");
  TextRow r0 = read_row(s.state().terminal.primary(), 0);
  TextRow r1 = read_row(s.state().terminal.primary(), 1);
  TextRow r2 = read_row(s.state().terminal.primary(), 2);
  EXPECT_TRUE(r0.wrapped);
  EXPECT_TRUE(r1.wrapped);
  EXPECT_FALSE(r2.wrapped);
  EXPECT_EQ(r0.cells[8].text, " ");  // blanks of a wrapped row become spaces
  EXPECT_EQ(r1.cells[9].text, " ");
  EXPECT_EQ(r2.cells[0].text, "q");
  EXPECT_EQ(r2.cells[1].text, "");  // after the last text of an ended row they stay empty
  EXPECT_TRUE(r2.cells[1].blank);
}

TEST(Screen, WideCharacterThatDoesNotFitLeavesALeadingSpacer) {
  Screen s = new_screen(4, 3);
  feed_screen(s, "abc\xe4\xb8\xad");
  TextRow r0 = read_row(s.state().terminal.primary(), 0);
  TextRow r1 = read_row(s.state().terminal.primary(), 1);
  EXPECT_TRUE(r0.wrapped);
  EXPECT_EQ(r0.cells[3].text, "");
  EXPECT_EQ(r0.cells[3].width, 1);
  EXPECT_FALSE(r0.cells[3].blank);
  EXPECT_EQ(r1.cells[0].text, "\xe4\xb8\xad");
  EXPECT_EQ(r1.cells[0].width, 2);
  EXPECT_EQ(r1.cells[1].width, 0);
  EXPECT_EQ(cells_to_text(r1.cells), "\xe4\xb8\xad");
}

TEST(Screen, ReadsCellTextAndStyle) {
  struct Case {
    const char* name;
    const char* bytes;  // printed at the top left of a fresh screen; column 0 is checked
    const char* text;
    bool blank;
    CellStyle style;
  };
  auto fg = [](std::uint8_t kind, std::uint8_t a, std::uint8_t b = 0, std::uint8_t c = 0) {
    CellStyle s;
    s.fg_kind = kind;
    s.fg_value = {a, b, c};
    return s;
  };
  auto flags = [](std::uint16_t f) {
    CellStyle s;
    s.flags = f;
    return s;
  };
  CellStyle bg_rgb;
  bg_rgb.bg_kind = colour_direct;
  bg_rgb.bg_value = {1, 2, 3};
  const Case cases[] = {
      {"plain", "x", "x", false, {}},
      {"named colour", "\x1b[31mx", "x", false, fg(colour_indexed, 1)},
      {"bright colour", "\x1b[95mx", "x", false, fg(colour_indexed, 13)},
      {"256 colours", "\x1b[38;5;196mx", "x", false, fg(colour_indexed, 196)},
      {"direct colour, colon form", "\x1b[38:2::10:20:30mx", "x", false, fg(colour_direct, 10, 20, 30)},
      {"direct background", "\x1b[48;2;1;2;3mx", "x", false, bg_rgb},
      {"attributes", "\x1b[1;2;3;7;8;9mx", "x", false,
       flags(style_bold | style_dim | style_italic | style_inverse | style_hidden | style_strikeout)},
      {"curly underline", "\x1b[4:3mx", "x", false, flags(style_underline)},
      {"hyperlink underlines", "\x1b]8;;http://x\x1b\\x", "x", false, flags(style_underline)},
      {"space", " y", " ", true, {}},
      {"inverse space shows", "\x1b[7m y", " ", false, flags(style_inverse)},
      {"underlined space shows", "\x1b[4m y", " ", false, flags(style_underline)},
      {"linked space shows", "\x1b]8;;http://x\x1b\\ y", " ", false, flags(style_underline)},
      {"bold space is blank", "\x1b[1m y", " ", true, flags(style_bold)},
      {"combining", "e\xcc\x81", "e\xcc\x81", false, {}},
  };
  for (const auto& c : cases) {
    Screen s = new_screen(10, 2);
    feed_screen(s, c.bytes);
    TextRow row = read_row(s.state().terminal.primary(), 0);
    EXPECT_EQ(row.cells[0].text, c.text) << c.name;
    EXPECT_EQ(row.cells[0].blank, c.blank) << c.name;
    EXPECT_TRUE(row.cells[0].style == c.style) << c.name;
  }
}

TEST(Screen, ResizeSpillsTheRowsThatReflowAdds) {
  Screen s = new_screen(80, 10);
  std::string line(80, 'x');
  for (int i = 0; i < 30; ++i) feed_screen(s, line + "\r\n");
  ASSERT_EQ(s.state().history.size(), 0u);
  resize_screen(s, 20, 10);
  EXPECT_EQ(s.cols(), 20);
  EXPECT_EQ(raw_history(s), 40u);
  EXPECT_GT(s.state().history.size(), 0u);
  EXPECT_TRUE(s.state().history.at(0).wrapped());
}

TEST(Screen, SizesOutsideTheModelsRangeAreFaults) {
  EXPECT_THROW(new_screen(0, 24), std::invalid_argument);
  EXPECT_THROW(new_screen(80, max_screen_dimension + 1), std::invalid_argument);
  Screen s = new_screen(80, 24);
  EXPECT_THROW(resize_screen(s, 80, 0), std::invalid_argument);
  EXPECT_EQ(s.rows(), 24);
}

}  // namespace
}  // namespace pelorin::screen
