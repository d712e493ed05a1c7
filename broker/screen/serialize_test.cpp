#include "broker/screen/serialize.h"

#include <gtest/gtest.h>

#include "broker/screen/test_rows.h"

namespace pelorin::screen {
namespace {

using namespace testing;

TextRow with_blanks(TextRow row, std::size_t count, CellStyle style) {
  for (std::size_t i = 0; i < count; ++i) row.cells.push_back(blank_cell(style));
  return row;
}

TextRow styled_text(const std::string& text, CellStyle style, bool wrapped = false) {
  TextRow row;
  row.wrapped = wrapped;
  for (char ch : text) row.cells.push_back(text_cell(std::string(1, ch), style));
  return row;
}

struct SerializeCase {
  const char* name;
  std::vector<TextRow> rows;
  std::size_t screen_rows;
  std::size_t cols;
  std::size_t cursor_line;
  std::size_t cursor_col;
  CellStyle pen;
  std::string expected;
};

TEST(SerializeRows, WritesTextMovesAndWraps) {
  TextRow abc_spacer = ascii_row("abc", 3, true);
  abc_spacer.cells.push_back(leading_spacer());
  TextRow wide_then_x;
  add_wide(wide_then_x, "\xe4\xb8\xad");
  wide_then_x.cells.push_back(text_cell("x"));
  wide_then_x.cells.push_back(blank_cell());
  TextRow wide_then_x_green;
  add_wide(wide_then_x_green, "\xe4\xb8\xad", bg(2));
  wide_then_x_green.cells.push_back(text_cell("x", bg(2)));
  wide_then_x_green.cells.push_back(blank_cell(bg(2)));
  CellStyle underlined;
  underlined.flags = style_underline;
  TextRow abc_underlined_spacer = ascii_row("abc", 3, true);
  abc_underlined_spacer.cells.push_back(leading_spacer(underlined));
  TextRow underlined_wide_then_x;
  add_wide(underlined_wide_then_x, "\xe4\xb8\xad", underlined);
  underlined_wide_then_x.cells.push_back(text_cell("x"));
  underlined_wide_then_x.cells.push_back(blank_cell());
  // A leading spacer of the emulator's reflow at the start of a continuation row.
  TextRow spacer_then_wide;
  spacer_then_wide.cells.push_back(leading_spacer());
  add_wide(spacer_then_wide, "\xe4\xb8\xad");
  // An underlined leading spacer whose continuation is gone.
  TextRow blank_then_underlined_spacer{{blank_cell(), leading_spacer(underlined)}, false, 0};

  const SerializeCase cases[] = {
      {"empty screen", std::vector<TextRow>(24, ascii_row("", 80)), 24, 80, 0, 0, {}, ""},
      {"hello", {ascii_row("hello", 80), ascii_row("", 80)}, 2, 80, 0, 5, {}, "hello"},
      {"blanks between words written, trailing ones not", {ascii_row("a  b", 10)}, 1, 10, 0, 4, {}, "a  b"},
      {"erased end of row keeps its background",
       {with_blanks(ascii_row("ab", 2), 3, bg(4))},
       1,
       5,
       0,
       2,
       bg(4),
       "ab\x1b[44m\x1b[3X"},
      {"pen after the text", {styled_text("ab", fg(1))}, 1, 5, 0, 2, {}, "\x1b[31mab\x1b[0m"},
      {"wrapped line runs on", {ascii_row("abcd", 4, true), ascii_row("ef", 4)}, 2, 4, 1, 2, {}, "abcdef"},
      {"wrap with another background is forced",
       {ascii_row("abcd", 4, true), styled_text("ef", bg(2))},
       2,
       4,
       1,
       2,
       bg(2),
       "abcd-\x1b[1D\x1b[1X\x1b[42mef"},
      {"wrapped row ending in blanks is forced and repaired",
       {with_blanks(styled_text("ab", {}, true), 2, {}), ascii_row("cd", 4)},
       2,
       4,
       1,
       2,
       {},
       "ab---\x1b[1D\x1b[1X\x1b[A\x1b[2C\x1b[2X\x1b[2D\x1b[Bcd"},
      {"leading spacer runs on", {abc_spacer, wide_then_x}, 2, 4, 1, 3, {}, "abc\xe4\xb8\xadx"},
      {"leading spacer with another background is forced",
       {abc_spacer, wide_then_x_green},
       2,
       4,
       1,
       3,
       bg(2),
       "abc--\x1b[1D\x1b[1X\x1b[A\x1b[3C\x1b[1X\x1b[3D\x1b[B\x1b[42m\xe4\xb8\xadx\x1b[1X"},
      // On a client of one row the wrap scrolls the wrapped row out of reach.
      {"wrapped row ending in blanks is forced on one row",
       {with_blanks(styled_text("ab", {}, true), 2, {}), ascii_row("cd", 4)},
       1,
       4,
       1,
       2,
       {},
       "ab\x1b[1C -\x1b[1D\x1b[1Xcd"},
      {"leading spacer with another background is forced on one row",
       {abc_spacer, wide_then_x_green},
       1,
       4,
       1,
       3,
       bg(2),
       "abc -\x1b[1D\x1b[1X\x1b[42m\xe4\xb8\xadx\x1b[1X"},
      {"underlined leading spacer runs on",
       {abc_underlined_spacer, underlined_wide_then_x},
       2,
       4,
       1,
       3,
       {},
       "abc\x1b[4m\xe4\xb8\xad\x1b[0mx"},
      {"plain leading spacer before an underlined wide character is forced",
       {abc_spacer, underlined_wide_then_x},
       2,
       4,
       1,
       3,
       {},
       "abc--\x1b[1D\x1b[1X\x1b[A\x1b[3C\x1b[1X\x1b[3D\x1b[B\x1b[4m\xe4\xb8\xad\x1b[0mx"},
      {"underlined leading spacer before a plain wide character is written",
       {abc_underlined_spacer, wide_then_x},
       2,
       4,
       1,
       3,
       {},
       "abc\x1b[4m \x1b[0m\xe4\xb8\xadx"},
      {"underlined leading spacer without a continuation is written",
       {blank_then_underlined_spacer, ascii_row("", 2)},
       2,
       2,
       1,
       0,
       underlined,
       "\x1b[1C\x1b[4m \x1b[1B\x1b[1D"},
      {"leading spacer at the start of a continuation row is written",
       {ascii_row("abc", 3, true), spacer_then_wide},
       2,
       3,
       1,
       3,
       {},
       "abc \xe4\xb8\xad"},
      // History rows stored before a resize: narrower rows run on whatever their ends hold.
      {"narrower wrapped rows run on",
       {ascii_row("ab", 2, true), styled_text("cd", bg(2)), ascii_row("", 4)},
       1,
       4,
       2,
       0,
       {},
       "ab\x1b[42mcd\r\n\x1b[0m\x1b[4X"},
      // Wider rows: an erase of the trailing blanks would hit the last text, at
      // which the client's cursor waits to wrap.
      {"wider row ends at its last text",
       {with_blanks(ascii_row("ab", 2), 2, bg(4)), ascii_row("", 2)},
       1,
       2,
       1,
       0,
       {},
       "ab\r\n"},
      {"row continuing a narrower one ends at its last text",
       {ascii_row("a", 1, true), with_blanks(ascii_row("bc", 2), 1, bg(4))},
       1,
       3,
       1,
       2,
       {},
       "abc"},
      {"cursor below the last written row",
       {ascii_row("hi", 10), ascii_row("", 10), ascii_row("", 10), ascii_row("", 10)},
       4,
       10,
       2,
       5,
       {},
       "hi\x1b[2B\x1b[3C"},
      {"cursor waiting to wrap after a full row", {ascii_row("abcd", 4), ascii_row("", 4)}, 2, 4, 0, 4, {}, "abcd"},
      {"cursor waiting to wrap on a lower row",
       {ascii_row("ab", 4), ascii_row("", 4)},
       2,
       4,
       1,
       4,
       {},
       "ab\x1b[1B\x1b[1C "},
      {"history rows scroll the client",
       {ascii_row("l0", 4), ascii_row("l1", 4), ascii_row("l2", 4), ascii_row("l3", 4)},
       2,
       4,
       3,
       2,
       {},
       "l0\r\nl1\r\nl2\r\nl3"},
      {"trailing empty rows of history are kept",
       {ascii_row("l0", 4), ascii_row("", 4), ascii_row("", 4)},
       1,
       4,
       0,
       2,
       {},
       "l0\r\n\r\n\x1b[2A\x1b[2C"},
      // A screen cleared with a background colour keeps it down to its last row.
      {"coloured blank rows below the text",
       {with_blanks(styled_text("ab", bg(4)), 2, bg(4)), with_blanks(TextRow{}, 4, bg(4)),
        with_blanks(TextRow{}, 4, bg(4))},
       3,
       4,
       0,
       2,
       bg(4),
       "\x1b[44mab\x1b[2X\r\n\x1b[4X\r\n\x1b[4X\x1b[2A\x1b[2C"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(serialize(c.rows, c.screen_rows, c.cols, c.cursor_line, c.cursor_col, c.pen), c.expected) << c.name;
}

// The client's cursor waits to wrap after writing its last column: a cursor on
// that column takes a move that ends the wait, and a wait the model has too is
// kept by leaving out the blank rows below (their change back to the default
// background writes nothing).
TEST(SerializeRows, CursorAtTheEndOfAFullRow) {
  const std::vector<TextRow> full{ascii_row("abcd", 4), ascii_row("", 4)};
  EXPECT_EQ(serialize(full, 2, 4, 0, 3), "abcd\x1b[1C");
  const std::vector<TextRow> green{styled_text("abcd", bg(2)), ascii_row("", 4)};
  EXPECT_EQ(serialize(green, 2, 4, 0, 4, bg(2)), "\x1b[42mabcd");
}

// A cursor move stops on the last column: a wait to wrap where the text does
// not leave the client is made by printing the cursor row's last cell again, a
// blank as a space in its style, a double-width character whole.
TEST(SerializeRows, CursorWaitingToWrapAfterBlanks) {
  const std::vector<TextRow> blanks{ascii_row("ab", 5), ascii_row("", 5)};
  EXPECT_EQ(serialize(blanks, 2, 5, 0, 5), "ab\x1b[2C ");
  const std::vector<TextRow> blue{with_blanks(styled_text("ab", bg(4)), 3, bg(4)), ascii_row("", 5)};
  EXPECT_EQ(serialize(blue, 2, 5, 0, 5, bg(4)), "\x1b[44mab\x1b[3X\x1b[2C ");
  const std::vector<TextRow> two_columns{ascii_row("g", 2)};
  EXPECT_EQ(serialize(two_columns, 1, 2, 0, 2), "g ");
  TextRow wide_at_the_end = ascii_row("abc", 3);
  add_wide(wide_at_the_end, "\xe4\xb8\xad");
  const std::vector<TextRow> above{wide_at_the_end, ascii_row("x", 5)};
  EXPECT_EQ(serialize(above, 2, 5, 0, 5), "abc\xe4\xb8\xad\r\nx\x1b[1A\x1b[2C\xe4\xb8\xad");
}

// Once the client scrolls, a new line shows the background drawn with when it
// came in, by a line feed or by the client's own wrap inside a history row of
// another width; the repaint erases it back where the screen shows default blanks.
TEST(SerializeRows, ErasesTheBackgroundTheClientScrolledIn) {
  // The line end after the client's last row already scrolls it: the blue
  // rows below need no erase.
  const std::vector<TextRow> blue{with_blanks(ascii_row("a", 1), 3, bg(4)), with_blanks(TextRow{}, 4, bg(4)),
                                  with_blanks(TextRow{}, 4, bg(4))};
  EXPECT_EQ(serialize(blue, 1, 4, 2, 0), "a\x1b[44m\x1b[3X\r\n\r\n\x1b[0m");
  // "1" stored 10 wide after a line with a red end, on a client 15 wide.
  const std::vector<TextRow> own_line{with_blanks(ascii_row("ab", 2), 8, bg(1)), with_blanks(ascii_row("1", 1), 9, {})};
  EXPECT_EQ(serialize(own_line, 1, 15, 1, 1), "ab\x1b[41m\x1b[8X\r\n\x1b[0m1\x1b[14X");
  // Twelve blue spaces then "1", stored 10 wide, on a client 11 wide: the client
  // wraps at the twelfth space and scrolls in a blue line.
  TextRow tail = styled_text("  ", bg(4));
  tail.cells.push_back(text_cell("1"));
  const std::vector<TextRow> rewrapped{styled_text("          ", bg(4), true), with_blanks(tail, 7, {}),
                                       ascii_row("", 11)};
  EXPECT_EQ(serialize(rewrapped, 1, 11, 2, 0), "\x1b[44m            \x1b[0m1\x1b[9X\r\n");
}

// A double-width character in a style that the client wraps from its last
// column, in a row of another width: the client clears the cell it skips in
// its pen, where the emulator's reflow leaves a default blank. The character
// wraps in the default pen and is written again over itself.
TEST(SerializeRows, WideCharacterWrappedFromTheLastColumnLeavesADefaultBlank) {
  const std::string wide = "\xe4\xb8\xad";
  TextRow red;  // three red double-width characters stored 7 wide
  for (int i = 0; i < 3; ++i) add_wide(red, wide, bg(1));
  red.cells.push_back(blank_cell());
  red.written_cells = 6;
  const std::string wrap = "\x1b[0m" + wide + "\x1b[2D\x1b[41m";
  EXPECT_EQ(serialize({red, ascii_row("", 3)}, 4, 3, 0, 6), "\x1b[41m" + wide + wrap + wide + wrap + wide + "\x1b[0m");
  // In the default style the skipped cell is a default blank anyway.
  TextRow plain;
  for (int i = 0; i < 2; ++i) add_wide(plain, wide);
  plain.written_cells = 4;
  EXPECT_EQ(serialize({plain, ascii_row("", 3)}, 4, 3, 0, 4), wide + wide);
}

// History rows of another width than the client's: a line of its own keeps the
// colour of its erased end, up to the client's width.
TEST(SerializeRows, MisalignedRowKeepsItsColouredEraseWithinTheWidth) {
  const std::vector<TextRow> narrower{with_blanks(ascii_row("ab", 2), 3, bg(4))};
  EXPECT_EQ(serialize(narrower, 1, 8, 0, 2, {}), "ab\x1b[44m\x1b[3X\x1b[0m");
  const std::vector<TextRow> wider{with_blanks(ascii_row("ab", 2), 6, bg(4))};
  EXPECT_EQ(serialize(wider, 1, 5, 0, 2, bg(4)), "ab\x1b[44m\x1b[3X");
}

TEST(SerializeRows, ARowSupplierFaultPropagates) {
  class Failing : public RowSource {
   public:
    void fetch(std::size_t i, TextRow& out) override {
      if (i == 1) throw std::out_of_range("out of bounds access");
      out = ascii_row("x", 4);
    }
  } failing;
  SerializerState state(2, 4);
  EXPECT_THROW(serialize_rows(state, 2, failing, 0, 0, {}), std::out_of_range);
}

}  // namespace
}  // namespace pelorin::screen
