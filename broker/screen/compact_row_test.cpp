#include "broker/screen/compact_row.h"

#include <gtest/gtest.h>

#include "broker/screen/test_rows.h"

namespace pelorin::screen {
namespace {

using namespace testing;

void expect_same_row(const TextRow& got, const TextRow& want, const char* name) {
  ASSERT_EQ(got.cells.size(), want.cells.size()) << name;
  EXPECT_EQ(got.wrapped, want.wrapped) << name;
  EXPECT_EQ(got.written_cells, want.written_cells) << name;
  for (std::size_t i = 0; i < want.cells.size(); ++i) {
    const TextCell& g = got.cells[i];
    const TextCell& w = want.cells[i];
    EXPECT_EQ(g.text, w.text) << name << " column " << i;
    EXPECT_TRUE(g.style == w.style) << name << " column " << i;
    EXPECT_EQ(g.blank, w.blank) << name << " column " << i;
    EXPECT_EQ(g.width, w.width) << name << " column " << i;
  }
}

TEST(CompactRow, RoundTripsRows) {
  TextRow coloured_tail = ascii_row("ab", 2);
  for (int i = 0; i < 3; ++i) coloured_tail.cells.push_back(blank_cell(bg(4)));
  for (int i = 0; i < 2; ++i) coloured_tail.cells.push_back(blank_cell());

  TextRow wide_and_combining;
  wide_and_combining.wrapped = true;
  wide_and_combining.cells.push_back(text_cell("e\xcc\x81", fg(2)));  // e + combining acute
  add_wide(wide_and_combining, "\xe4\xb8\xad", fg(2));
  wide_and_combining.cells.push_back(text_cell(" "));
  wide_and_combining.cells.push_back(text_cell("x", fg(196)));
  wide_and_combining.cells.push_back(text_cell(" "));

  TextRow styled_spaces;  // inverse spaces carry text and must stay
  CellStyle inverse;
  inverse.flags = style_inverse;
  styled_spaces.cells = {text_cell(" ", inverse), text_cell(" ", inverse), blank_cell(), blank_cell()};

  TextRow written_spaces = ascii_row("ab", 8);  // "ab   " written: the spaces are default blanks
  written_spaces.written_cells = 5;
  TextRow erased_blue_end = coloured_tail;  // the coloured blanks were erased, not written
  erased_blue_end.written_cells = 2;

  TextRow empty_text_first = ascii_row("", 4);
  empty_text_first.cells[1] = text_cell("z");

  struct Case {
    const char* name;
    TextRow row;
  } cases[] = {
      {"coloured trailing blanks", coloured_tail},
      {"wide, combining, wrapped", wide_and_combining},
      {"styled spaces", styled_spaces},
      {"written spaces after the text", written_spaces},
      {"blanks erased blue after the text", erased_blue_end},
      {"empty first text", empty_text_first},
      {"all blank", ascii_row("", 80)},
      {"zero cells", TextRow{}},
  };
  for (const auto& c : cases) expect_same_row(decode_compact_row(CompactRow::encode(c.row)), c.row, c.name);
}

TEST(CompactRow, StoresOnlyCellsBeforeTheDefaultBlankTail) {
  CompactRow wide = CompactRow::encode(ascii_row("ab", 200));
  EXPECT_EQ(wide.cell_count(), 200);
  EXPECT_EQ(wide.heap_bytes(), CompactRow::encode(ascii_row("ab", 2)).heap_bytes());

  TextRow coloured = ascii_row("ab", 2);
  for (int i = 0; i < 198; ++i) coloured.cells.push_back(blank_cell(bg(4)));
  EXPECT_GT(CompactRow::encode(coloured).heap_bytes(), wide.heap_bytes());  // the coloured blanks are stored
}

// Rows of one-byte ASCII texts in the default style keep one byte a stored cell;
// any other cell among the stored ones needs the full form, and all round-trip.
TEST(CompactRow, PlainRowsStoreOneByteACell) {
  TextRow styled = ascii_row("abxcd", 80);
  styled.cells[3].style = fg(2);
  TextRow wide = ascii_row("ab", 80);
  add_wide(wide, "\xe4\xb8\xad", {});
  TextRow empty_text_inside = ascii_row("ab", 4);
  empty_text_inside.cells[3] = text_cell("z");  // cell 2 keeps an empty text before it
  TextRow plain_then_styled_blanks = ascii_row("abc", 3);
  for (int i = 0; i < 4; ++i) plain_then_styled_blanks.cells.push_back(blank_cell(bg(4)));
  struct Case {
    const char* name;
    TextRow row;
    std::size_t stored_cells;  // up to the last cell that is not a default blank
    bool plain;
  } cases[] = {
      {"text", ascii_row("hello,world!x", 80), 13, true},
      {"wrapped", ascii_row("abcdef", 6, true), 6, true},
      {"all blank", ascii_row("", 80), 0, true},
      {"a styled cell", styled, 5, false},
      {"a wide character", wide, 4, false},
      {"an empty text before the last text", empty_text_inside, 4, false},
      {"coloured blanks after the text", plain_then_styled_blanks, 7, false},
      {"a byte above ASCII", ascii_row("caf\xc3", 80), 4, false},
  };
  for (const auto& c : cases) {
    const CompactRow compact = CompactRow::encode(c.row);
    expect_same_row(decode_compact_row(compact), c.row, c.name);
    // The full form holds a style run and a separator or width bits besides the texts.
    if (c.plain)
      EXPECT_EQ(compact.heap_bytes(), c.stored_cells) << c.name;
    else
      EXPECT_GT(compact.heap_bytes(), c.stored_cells + 12) << c.name;
  }
}

TEST(CompactRow, LeadingSpacerAtTheEndDecodesAsABlank) {
  TextRow row = ascii_row("abc", 3, true);
  row.cells.push_back(leading_spacer());
  TextRow back = decode_compact_row(CompactRow::encode(row));
  ASSERT_EQ(back.cells.size(), 4u);
  EXPECT_TRUE(back.wrapped);
  EXPECT_EQ(back.cells[3].text, "");
  EXPECT_EQ(back.cells[3].width, 1);
  EXPECT_TRUE(back.cells[3].blank);
}

}  // namespace
}  // namespace pelorin::screen
