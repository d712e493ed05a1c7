#include "broker/screen/screen.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// Feeds `bytes` in pieces of `piece` bytes, all but the last as output with more
// to follow when `unsettled`.
void feed_in_pieces(Screen& s, std::string_view bytes, std::size_t piece, bool unsettled) {
  for (std::size_t i = 0; i < bytes.size(); i += piece) {
    const bool last = i + piece >= bytes.size();
    feed_screen(s, bytes.substr(i, piece), unsettled && !last ? Settle::later : Settle::now);
  }
}

TEST(Screen, KeepsFourThousandHistoryLines) {
  // However the output is split and settled, 5,000 lines on 24 rows keep the 4,000
  // lines before the visible ones: 3,960 compact rows and 40 in the emulator.
  const std::string all = numbered_lines(1, 5000);
  for (const auto& [piece, unsettled] : {std::pair{all.size(), false}, {7, false}, {7, true}, {1000, true}}) {
    Screen s = new_screen(80, 24);
    feed_in_pieces(s, all, piece, unsettled);
    const std::string how = std::to_string(piece) + (unsettled ? " unsettled" : "");
    ASSERT_EQ(s.state().history.size(), 3960u) << how;
    ASSERT_EQ(raw_history(s), 40u) << how;
    EXPECT_EQ(compact_text(s, 0), "977") << how;
    EXPECT_EQ(compact_text(s, 3959), "4936") << how;
    EXPECT_EQ(grid_text(s, -40), "4937") << how;
    EXPECT_EQ(grid_text(s, -1), "4976") << how;
    EXPECT_EQ(grid_text(s, 0), "4977") << how;
    EXPECT_EQ(grid_text(s, 23), "5000") << how;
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

TEST(Screen, UnsettledOutputReadsAsSettledOutput) {
  // Output fed with more to follow keeps history rows in the emulator until the
  // screen settles; the repaint is the same at every point, and so is the history
  // once settled. Each half is fed unsettled, then settled. 120 columns defer, 300 (wider than deferring allows) do not.
  std::string long_lines;
  for (int i = 0; i < 900; ++i) long_lines += "\x1b[3" + std::to_string(i % 8) + "m" + std::string(250 + i % 40, 'a' + i % 26) + "\r\n";
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"more lines than the history keeps", numbered_lines(1, 9000)},
      {"saved lines erased in the middle", numbered_lines(1, 3000) + "\x1b[3J" + numbered_lines(1, 2500)},
      {"full reset in the middle", numbered_lines(1, 5000) + "\x1b" "c" + numbered_lines(1, 300)},
      {"alternate screen in the middle", numbered_lines(1, 2000) + "\x1b[?1049h" + numbered_lines(1, 500) + "\x1b[?1049l" + numbered_lines(1, 2500)},
      {"wrapped coloured lines", long_lines},
  };
  for (const auto& c : cases) {
    for (int cols : {120, 300}) {
      Screen settled = new_screen(cols, 30);
      Screen unsettled = new_screen(cols, 30);
      const std::size_t half = c.bytes.size() / 2;
      const std::string_view parts[] = {std::string_view(c.bytes).substr(0, half), std::string_view(c.bytes).substr(half)};
      for (std::string_view part : parts) {
        feed_in_pieces(settled, part, 4096, false);
        for (std::size_t i = 0; i < part.size(); i += 4096) feed_screen(unsettled, part.substr(i, 4096), Settle::later);
        ASSERT_LE(unsettled.state().history.size() + raw_history(unsettled), kHistoryLimit) << c.name << " " << cols;
        ASSERT_EQ(snapshot_screen(unsettled), snapshot_screen(settled)) << c.name << " " << cols;
        settle_screen(unsettled);  // the second half starts with compact rows
      }
      EXPECT_LE(raw_history(unsettled), kRowsKeptInEmulator) << c.name << " " << cols;
      ASSERT_EQ(unsettled.state().history.size(), settled.state().history.size()) << c.name << " " << cols;
      for (std::size_t i = 0; i < settled.state().history.size(); ++i)
        ASSERT_TRUE(unsettled.state().history[i] == settled.state().history[i]) << c.name << " " << cols << " row " << i;
      EXPECT_EQ(snapshot_screen(unsettled), snapshot_screen(settled)) << c.name << " " << cols;
    }
  }
}

TEST(Screen, DeferringScreensShareABudgetOfCells) {
  // Screens of 256 columns take a million cells each while they defer: two fit
  // in the budget, a third spills as it goes. Cells that come free while its
  // burst goes on are left alone; its next burst, after it settled, takes them.
  const std::string lines = numbered_lines(1, 100);
  auto flood = [&](Screen& s) { feed_screen(s, lines, Settle::later); };
  Screen a = new_screen(256, 30);
  auto b = std::make_unique<Screen>(new_screen(256, 30));
  Screen c = new_screen(256, 30);
  flood(a);
  flood(*b);
  flood(c);
  EXPECT_TRUE(a.state().deferring);
  EXPECT_TRUE(b->state().deferring);
  EXPECT_FALSE(c.state().deferring);
  EXPECT_EQ(deferred_cells_available(), 0u);

  settle_screen(a);
  flood(c);
  EXPECT_FALSE(c.state().deferring);
  EXPECT_EQ(deferred_cells_available(), 256 * kHistoryLimit);
  settle_screen(c);
  flood(c);
  EXPECT_TRUE(c.state().deferring);
  b.reset();
  EXPECT_EQ(deferred_cells_available(), kDeferredCellsBudget - 256 * kHistoryLimit);
  settle_screen(c);
  EXPECT_EQ(deferred_cells_available(), kDeferredCellsBudget);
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

// A row as text: a blank cell with a background other than the default shows
// as '#', any other blank as a space; trailing spaces dropped.
std::string row_text(const term::Row& row) {
  std::string text;
  for (int c = 0; c < row.size(); ++c) {
    const term::Cell& cell = row[c];
    if (cell.wide_spacer()) continue;
    const bool blank = cell.empty() || cell.ch == U' ';
    if (blank && cell.style.bg.kind != term::Colour::kDefault)
      text += '#';
    else if (blank)
      text += ' ';
    else
      row.append_text(c, text);
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The oldest line of a grid as text: its rows joined by '|', '>' after a
// wrapped one.
std::string oldest_line(const term::Grid& g) {
  std::string out;
  for (int line = -g.history_size(); line < g.screen_lines(); ++line) {
    const term::Row& row = g.row(line);
    out += row_text(row);
    if (!row.wrapped()) break;
    out += ">|";
  }
  return out;
}

// Every row of a grid, history first, one a line, '>' after a wrapped one, then
// the cursor.
std::string all_rows(const term::Grid& g) {
  std::string out;
  for (int line = -g.history_size(); line < g.screen_lines(); ++line) {
    const term::Row& row = g.row(line);
    out += row_text(row) + (row.wrapped() ? ">\n" : "\n");
  }
  const term::Cursor& cursor = g.cursor();
  out += "cursor " + std::to_string(cursor.line) + "," + std::to_string(cursor.col) +
         (cursor.pending_wrap ? " waiting to wrap" : "");
  return out;
}

// A line that has moved into the compact history is reflowed as the emulator
// reflows its own lines: the repaint after the resizes, written into a fresh
// terminal, shows the line as a terminal that was fed the same output and
// resized alike. Spaces the program wrote (in a colour, or in the default
// style) are text that the line wraps at; blanks erased with a colour after the
// last text are not, and go when the line is wrapped again.
TEST(Screen, CompactHistoryReflowsAsTheEmulator) {
  struct Case {
    const char* name;
    int cols;
    std::string line;
    std::vector<std::pair<int, int>> resizes;
    std::string shown;
  };
  const std::string wide = "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97";  // three double-width characters
  const std::string blue_spaces = "\x1b[44m     \x1b[0m";
  const std::string blue_end = "\x1b[44m\x1b[K\x1b[0m";
  const Case cases[] = {
      {"spaces written blue, narrower then wider", 10, "ab" + blue_spaces, {{5, 5}, {12, 5}}, "ab#####"},
      {"spaces written blue, narrower", 10, "ab" + blue_spaces, {{5, 5}}, "ab###>|##"},
      {"wide text with a blue erased end, narrower then wider", 10, wide + blue_end, {{5, 5}, {12, 5}}, wide},
      {"spaces written in the default style, narrower", 10, "ab   ", {{4, 5}}, "ab>|"},
      {"blue erased end, narrower but fitting, then wider", 20, "ab" + blue_end, {{12, 5}, {30, 5}}, "ab##########"},
      {"wrapped, blue erased end, wider then back", 8, "abcdefghij" + blue_end, {{20, 5}, {8, 5}}, "abcdefgh>|ij"},
  };
  for (const auto& c : cases) {
    const std::string output = c.line + "\r\n" + numbered_lines(1, 80);
    Screen s = new_screen(c.cols, 5);
    feed_screen(s, output);
    ASSERT_GT(s.state().history.size(), 0u) << c.name;
    term::Terminal emulator(c.cols, 5, kHistoryLimit);  // keeps the line in its own grid
    emulator.feed(output);
    for (const auto& [cols, rows] : c.resizes) {
      resize_screen(s, cols, rows);
      emulator.resize(cols, rows);
    }
    term::Terminal repainted(s.cols(), s.rows(), kHistoryLimit);
    repainted.feed(snapshot_screen(s));
    EXPECT_EQ(oldest_line(emulator.primary()), c.shown) << c.name;
    EXPECT_EQ(oldest_line(repainted.primary()), c.shown) << c.name;
  }
}

// The line that holds the cursor is never rewrapped by the emulator, only cut
// or padded to the new width; when it began so long ago that its first rows
// are in the compact history, those rows go alike. The repaint after the steps
// (output or resizes), written into a fresh terminal, shows every row and the
// cursor as a terminal that kept the whole line in its grid; also when the line
// ends after a resize and is then rewrapped as any other.
TEST(Screen, CursorLineInTheCompactHistoryIsCutOrPadded) {
  struct Step {
    std::string bytes;
    int cols = 0;
    int rows = 0;
  };
  struct Case {
    const char* name;
    int cols, rows;
    std::vector<Step> steps;
  };
  const std::string xs = std::string(430, 'x');
  std::string wide;  // 215 double-width characters
  for (int i = 0; i < 215; ++i) wide += "\xe4\xb8\xad";
  const Case cases[] = {
      {"padded", 10, 2, {{xs}, {"", 12, 2}}},
      {"cut", 10, 2, {{std::string(423, 'x')}, {"", 5, 2}}},
      {"cut then padded", 10, 5, {{std::string(700, 'x')}, {"", 5, 5}, {"", 12, 5}}},
      {"spaces written blue, padded then cut", 10, 2, {{"\x1b[44m" + std::string(425, ' ')}, {"", 13, 2}, {"", 7, 2}}},
      {"double-width characters cut in half", 10, 2, {{wide}, {"", 9, 2}}},
      {"padded, ended, then rewrapped", 10, 2, {{xs}, {"", 12, 2}, {"\r\nnext"}, {"", 8, 3}}},
      {"cut, more text, ended, then rewrapped", 10, 2, {{xs}, {"", 7, 2}, {"abc\r\n"}, {"", 13, 2}}},
  };
  for (const auto& c : cases) {
    Screen s = new_screen(c.cols, c.rows);
    term::Terminal emulator(c.cols, c.rows, kHistoryLimit);  // keeps the whole line in its own grid
    for (const Step& step : c.steps) {
      if (step.cols > 0) {
        ASSERT_GT(s.state().history.size(), 0u) << c.name;
        resize_screen(s, step.cols, step.rows);
        emulator.resize(step.cols, step.rows);
      } else {
        feed_screen(s, step.bytes);
        emulator.feed(step.bytes);
      }
    }
    term::Terminal repainted(s.cols(), s.rows(), kHistoryLimit);
    repainted.feed(snapshot_screen(s));
    EXPECT_EQ(all_rows(repainted.primary()), all_rows(emulator.primary())) << c.name;
  }
}

// The emulator reflows only what it holds and fills its screen from its own
// history: before a resize, the compact history's lines go back into it where
// it needs them, a line that goes on in the emulator (joined and wrapped again
// as one) and the lines a wider or taller screen takes back. The repaint,
// written into a fresh terminal, shows every row and the cursor as a terminal
// that kept the whole history in its grid.
TEST(Screen, CompactHistoryGoesBackIntoTheEmulatorWhereItIsNeeded) {
  struct Case {
    const char* name;
    int cols, rows;
    std::string bytes;
    std::vector<std::pair<int, int>> resizes;
  };
  const Case cases[] = {
      {"blue line across the compact history and the emulator, wider then narrower",
       2,
       2,
       "\x1b[44m" + numbered_lines(101, 160) + "\r\n",
       {{3, 7}, {2, 3}}},
      {"much wider: the screen takes lines back",
       36,
       4,
       " w\x1b"
       "Dbeoihh mebmaa tugot cyi\nqjwrv jijt\x1b[Tk gqg\x1b[S xq si b prkx b eru\r\n",
       {{2, 9}, {380, 9}}},
      {"wider and taller than the emulator's history holds", 10, 5, numbered_lines(1, 200), {{12, 60}}},
      {"taller than the emulator's history holds", 10, 5, numbered_lines(1, 200), {{10, 60}}},
      // The erased blank before a double-width character that starts the next
      // row is the margin the reflow skips, also after the compact history.
      {"erased green blanks before a double-width character, wider",
       2,
       6,
       "yrrhbq\x1b[42m\x1b[1K\x1b[m\xe4\xb8\xad" + std::string(90, 'x') + "\n",
       {{3, 8}}},
  };
  for (const auto& c : cases) {
    Screen s = new_screen(c.cols, c.rows);
    term::Terminal emulator(c.cols, c.rows, kHistoryLimit);
    feed_screen(s, c.bytes);
    emulator.feed(c.bytes);
    for (const auto& [cols, rows] : c.resizes) {
      if (&cols == &c.resizes.back().first) ASSERT_GT(s.state().history.size(), 0u) << c.name;
      resize_screen(s, cols, rows);
      emulator.resize(cols, rows);
    }
    term::Terminal repainted(s.cols(), s.rows(), kHistoryLimit);
    repainted.feed(snapshot_screen(s));
    EXPECT_EQ(all_rows(repainted.primary()), all_rows(emulator.primary())) << c.name;
  }
}

// The first history line continues a line whose earlier rows are gone: they
// left the history at its limit (from the compact history, or from the
// emulator's while output was deferred), the history was erased, or they were
// scrolled off a screen without history. The repaint, written into a fresh
// terminal, marks that line as continuing as the emulator fed the output does,
// so that the client's own rewrap keeps the tail apart from the line before.
TEST(Screen, FirstLineContinuingOneThatIsGoneStaysMarked) {
  struct Case {
    const char* name;
    int cols, rows;
    std::string bytes;
    bool deferred;
    bool marked;
  };
  const std::string head_left = "abcdefghij\r\n" + numbered_lines(1, 4000) + "\r\n";
  const Case cases[] = {
      {"scrolled off by a scroll up", 4, 6, "ifii vqc\x1b[S\r\n", false, true},
      {"history erased", 2, 2, "tef abp cs wrk\r\nf yfq xdgat ny\r\n\x1b[3J", false, true},
      {"head left the compact history at its limit", 4, 3, head_left, false, true},
      {"head left the emulator's history at its limit", 4, 3, head_left, true, true},
      {"head left at the limit, one row", 4, 1, "abcdefghij\r\n" + numbered_lines(1, 3998) + "\r\n", false, true},
      {"history erased, one row", 4, 1, "abcdefgh\x1b[3J", false, true},
      {"history erased, one row of two columns", 2, 1, "cnu\x1b[3J", false, true},
  };
  for (const auto& c : cases) {
    Screen s = new_screen(c.cols, c.rows);
    feed_in_pieces(s, c.bytes, 4096, c.deferred);
    term::Terminal emulator(c.cols, c.rows, kHistoryLimit);
    emulator.feed(c.bytes);
    const term::Grid& expected = emulator.primary();
    ASSERT_TRUE(expected.row(-expected.history_size()).continued()) << c.name;
    term::Terminal repainted(s.cols(), s.rows(), kHistoryLimit);
    repainted.feed(snapshot_screen(s));
    const term::Grid& shown = repainted.primary();
    EXPECT_EQ(all_rows(shown), all_rows(expected)) << c.name;
    EXPECT_EQ(shown.row(-shown.history_size()).continued(), c.marked) << c.name;
  }
}

// The saved cursor (DECSC) counts its line from the oldest history line. Rows
// moving into the compact history and back, dropped at the limit or rewrapped,
// leave a restore landing where the emulator fed the same output puts it.
TEST(Screen, SavedCursorLandsAsWithTheWholeHistory) {
  struct Step {
    std::string bytes;
    int cols = 0, rows = 0;  // a resize when cols > 0
  };
  struct Case {
    const char* name;
    int cols, rows;
    std::vector<Step> steps;
    bool deferred;
  };
  const Case cases[] = {
      {"rows moved into the compact history, then one row fewer",
       20,
       10,
       {{numbered_lines(1, 50) + "\x1b[s"}, {"", 20, 9}, {"\r\nA\r\nB\r\nC\x1b[u"}},
       false},
      {"rows rewrapped in the compact history",
       6,
       4,
       {{numbered_lines(100000, 100060) + "\x1b[s"}, {"", 4, 4}, {"\x1b[u"}},
       false},
      {"deferred output moved into the compact history as it settles",
       20,
       10,
       {{numbered_lines(1, 2000) + "\x1b[5;1H\x1b[s"}, {"\x1b[10;1H\r\n\r\n\x1b[u"}},
       true},
  };
  for (const auto& c : cases) {
    Screen s = new_screen(c.cols, c.rows);
    term::Terminal emulator(c.cols, c.rows, kHistoryLimit);
    for (const Step& step : c.steps) {
      if (step.cols > 0) {
        resize_screen(s, step.cols, step.rows);
        emulator.resize(step.cols, step.rows);
      } else {
        feed_in_pieces(s, step.bytes, 4096, c.deferred);
        emulator.feed(step.bytes);
      }
    }
    const term::Cursor& shown = s.state().terminal.primary().cursor();
    const term::Cursor& expected = emulator.primary().cursor();
    EXPECT_EQ(shown.line, expected.line) << c.name;
    EXPECT_EQ(shown.col, expected.col) << c.name;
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
  EXPECT_THROW(new_screen(80, kMaxScreenDimension + 1), std::invalid_argument);
  Screen s = new_screen(80, 24);
  EXPECT_THROW(resize_screen(s, 80, 0), std::invalid_argument);
  EXPECT_EQ(s.rows(), 24);
}

}  // namespace
}  // namespace pelorin::screen
