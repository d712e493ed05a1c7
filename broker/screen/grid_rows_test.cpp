#include "broker/screen/grid_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "term/terminal.h"

namespace pelorin::screen {
namespace {

// Rows encoded straight from the grid must be stored exactly as the encoding of
// the rows read out cell by cell.
TEST(CompactGridRow, StoresRowsExactlyAsEncodingTheReadRow) {
  struct Case {
    const char* name;
    int cols;
    std::string output;
  } cases[] = {
      {"plain lines and blank lines", 10, "hello\r\n\r\n  indented\r\nx"},
      {"colours and trailing coloured blanks", 12, "\x1b[31mred\x1b[0m \x1b[38;2;1;2;3mrgb\x1b[44m\x1b[K\x1b[0m\r\nz"},
      {"styles that draw on blanks", 12, "a\x1b[7m  \x1b[0m\x1b[4m \x1b[9m \x1b[0m   \r\nb"},
      {"styles the model does not keep merge", 12, "\x1b[5mab\x1b[25mcd\x1b[53mef\x1b[0m\r\n"},
      {"link on spaces", 12, "\x1b]8;;http://x\x1b\\ a \x1b]8;;\x1b\\ b\r\n"},
      {"wide, combining, tab", 12, "\xe4\xb8\xad|e\xcc\x81\tq\r\n"},
      {"wrapped rows and a leading spacer", 5,
       "abcd\xe4\xb8\xad"
       "xyzzy plugh\r\n"},
      {"untouched cells inside a wrapped plain row", 6, "ab\x1b[3Ccd\r\n"},
      {"long plain rows: untouched gaps, tabs, wrapped, ending on a blank", 24,
       "x\x1b[20Cy\r\n\tone\ttwo\tend\r\nabcdefghijklmnopqrstuvwxyz0123\r\nsixteen cells + \x1b[7m \x1b[0m\r\n"},
      {"erased with a background", 8, "\x1b[42m\x1b[2K\x1b[0m\r\n\x1b[41m   \x1b[0m\r\n"},
      {"long stretches of text with spaces, a tab and styles changing within", 41,
       "the quick brown fox\tjumps over \x1b[1mthe lazy\x1b[0m dog  \r\n"
       "a line that fills all forty-one columns!!\r\n"
       "   \x1b[7m  \x1b[0m  words after inverse blanks\x1b[0K\r\n"},
  };
  for (const auto& c : cases) {
    term::Terminal t(c.cols, 3, 100);
    t.feed(c.output);
    t.feed("\r\n\r\n\r\n");  // everything into history, so that history rows are covered too
    const term::Grid& grid = t.primary();
    CompactRowWriter writer;
    for (int line = -grid.history_size(); line < grid.screen_lines(); ++line) {
      CompactRow want = CompactRow::encode(read_row(grid, line));
      EXPECT_TRUE(compact_grid_row(grid, line, writer) == want) << c.name << " line " << line;
    }
  }
}

// A row put back into the emulator's form reads back as the row it was made
// from: restored into a grid's history, it reads and encodes as before.
TEST(GridRow, ReadsBackAsTheRowItWasMadeFrom) {
  struct Case {
    const char* name;
    int cols;
    std::string output;
  } cases[] = {
      {"colours, styles and coloured blanks", 12,
       "\x1b[31mred\x1b[0m \x1b[38;2;1;2;3;48;5;200mrgb\x1b[44m\x1b[K\x1b[0m\r\na\x1b[1;2;3;7;8;9m  \x1b[0mz"},
      {"link on spaces", 12, "\x1b]8;;http://x\x1b\\ a \x1b]8;;\x1b\\ b\r\n"},
      {"wide, combining, tab, untouched gap", 12, "\xe4\xb8\xad|e\xcc\x81\tq\x1b[2Cr\r\n"},
      {"wrapped rows, a leading spacer, a coloured wide character", 5,
       "abcd\xe4\xb8\xad\x1b[42m\xe4\xb8\xad\x1b[0mxyzzy plugh\r\n"},
      {"spaces written after the text, erased cells after them", 10, "ab   \x1b[44m\x1b[K\r\n"},
  };
  for (const auto& c : cases) {
    term::Terminal t(c.cols, 3, 100);
    t.feed(c.output);
    t.feed("\r\n\r\n\r\n");
    const term::Grid& grid = t.primary();
    std::vector<CompactRow> read;
    std::vector<term::Row> rows;
    for (int line = -grid.history_size(); line < 0; ++line) {
      const TextRow row = read_row(grid, line);
      read.push_back(CompactRow::encode(row));
      rows.push_back(grid_row(row));
    }
    term::Terminal back(c.cols, 3, 100);
    back.restore_history(std::move(rows));
    ASSERT_EQ(back.primary().history_size(), grid.history_size()) << c.name;
    for (int line = -grid.history_size(); line < 0; ++line)
      EXPECT_TRUE(CompactRow::encode(read_row(back.primary(), line)) ==
                  read[static_cast<std::size_t>(line + grid.history_size())])
          << c.name << " line " << line;
  }
}

// Plain rows are checked sixteen cells at a time, the last block moved back to
// end with the row's text: one cell that a plain row cannot hold must be found
// wherever it sits, including characters that narrowing to a byte could pass
// off as ASCII.
TEST(CompactGridRow, FindsTheOneCellAPlainRowCannotHoldAnywhereInALongRow) {
  struct Odd {
    const char* name;
    std::string text;
  } odds[] = {
      {"letter whose low byte is ASCII (U+0141)", "\xc5\x81"},
      {"beyond the BMP, low bits ASCII (U+10041)", "\xf0\x90\x81\x81"},
      {"wide", "\xe4\xb8\xad"},
      {"bold", "\x1b[1mb\x1b[0m"},
      {"inverse blank", "\x1b[7m \x1b[0m"},
      {"link", "\x1b]8;;http://x\x1b\\l\x1b]8;;\x1b\\"},
      {"combining", "e\xcc\x81"},
  };
  constexpr int kCols = 40;
  for (const Odd& odd : odds) {
    for (int length : {16, 17, 33, 40}) {
      for (int at : {0, 1, 15, 16, 17, length - 2, length - 1}) {
        if (at < 0 || at >= length) continue;
        term::Terminal t(kCols, 2, 10);
        t.feed(std::string(static_cast<std::size_t>(at), 'a') + odd.text +
               std::string(static_cast<std::size_t>(length - at - 1), 'z') + "\r\n\r\n");
        const term::Grid& grid = t.primary();
        CompactRowWriter writer;
        for (int line = -grid.history_size(); line < grid.screen_lines(); ++line) {
          EXPECT_TRUE(compact_grid_row(grid, line, writer) == CompactRow::encode(read_row(grid, line)))
              << odd.name << ", row of " << length << ", at " << at << ", line " << line;
        }
      }
    }
  }
}

TEST(CompactGridRow, RowsThatDifferCompareUnequal) {
  term::Terminal t(6, 5, 10);
  t.feed("ab\r\nac\r\n\x1b[1mab\x1b[0m\r\nab\r\nab  ");
  CompactRowWriter writer;
  const term::Grid& grid = t.primary();
  EXPECT_TRUE(compact_grid_row(grid, 0, writer) == compact_grid_row(grid, 3, writer));
  EXPECT_FALSE(compact_grid_row(grid, 0, writer) == compact_grid_row(grid, 1, writer));  // text
  EXPECT_FALSE(compact_grid_row(grid, 0, writer) == compact_grid_row(grid, 2, writer));  // style
  EXPECT_FALSE(compact_grid_row(grid, 0, writer) == compact_grid_row(grid, 4, writer));  // spaces written after it
}

}  // namespace
}  // namespace pelorin::screen
