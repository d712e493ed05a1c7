// Fuzz target over the emulator's parser, the screen model, the repaint text and
// resizing. Input: two bytes of initial size, then records:
//   0xFF c r   resize to (1 + c % 160) x (1 + r % 60)
//   0xFE       build the repaint text and read every row out
//   n < 0xFE   feed the next n + 1 bytes (for odd n as output with more to
//              follow, which leaves the screen unsettled)
// A fault the model reports as an exception is answered as the broker does: a
// fresh screen. Anything else (a crash, a sanitizer report) is a finding.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>
#include <optional>
#include <string_view>

#include "broker/screen/grid_rows.h"
#include "broker/screen/screen.h"
#include "broker/screen/screen_state.h"

namespace {

using namespace pelorin::screen;

std::uint64_t cols_from(std::uint8_t b) { return 1 + b % 160; }
std::uint64_t rows_from(std::uint8_t b) { return 1 + b % 60; }

// Appends a row's characters to the logical line being built. Spaces are left
// out: where rows rewrap at another width, blank cells legitimately differ (the
// leading spacer that a double-width character leaves at a row's end exists only
// at that width; the repaint draws it as a blank or leaves it out). Lost, doubled
// or misplaced characters still show.
void append_row_text(const TextRow& row, std::string& line) {
  for (const TextCell& cell : row.cells) {
    if (cell.width == 0 || cell.text.empty() || cell.text == " ") continue;
    line += cell.text;
  }
}

// The primary screen's history and screen as logical lines (wrapped rows joined),
// then the alternate screen's rows.
std::vector<std::string> logical_lines(const Screen& screen) {
  const ScreenState& state = screen.state();
  const pelorin::term::Terminal& t = state.terminal;
  std::vector<TextRow> rows;
  for (const CompactRow& compact : state.history) rows.push_back(decode_compact_row(compact));
  for (int line = -t.primary().history_size(); line < t.primary().screen_lines(); ++line)
    rows.push_back(read_row(t.primary(), line));
  std::vector<std::string> out;
  std::string line;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    append_row_text(rows[i], line);
    if (rows[i].wrapped && i + 1 < rows.size()) continue;
    out.push_back(std::move(line));
    line.clear();
  }
  out.push_back(t.alternate_active() ? "[alt]" : "[no alt]");
  if (t.alternate_active()) {
    for (int l = 0; l < t.alternate().screen_lines(); ++l)
      out.push_back(cells_to_text(read_row(t.alternate(), l).cells));
  }
  return out;
}

// The repaint text written into a fresh screen of the same size gives the same
// logical lines. The copy may hold fewer of the oldest lines (rewrapped at another
// width they can take more rows than the history keeps), so only the common newest
// lines count, the oldest of them only when both have the same number, and then
// it may be cut short at its start.
void check_round_trip(const Screen& screen, const std::string& text) {
  if (std::getenv("SCREEN_FUZZ_NO_ROUND_TRIP")) return;
  // One column cannot show a double-width character at all; on one row the
  // repair after a forced wrap cannot reach the row above, which has scrolled
  // into the history.
  if (screen.cols() < 2 || screen.rows() < 2) return;
  Screen copy = new_screen(screen.cols(), screen.rows());
  feed_screen(copy, text);
  const auto want = logical_lines(screen), got = logical_lines(copy);
  std::size_t n = std::min(want.size(), got.size());
  if (want.size() != got.size() && n > 0) --n;
  bool same = true;
  for (std::size_t i = 1; i <= n; ++i) {
    const std::string& w = want[want.size() - i];
    const std::string& g = got[got.size() - i];
    // The oldest line the copy holds may have lost its start.
    const bool cut_short = i == n && g.size() < w.size() && w.compare(w.size() - g.size(), g.size(), g) == 0;
    if (w != g && !cut_short) {
      std::fprintf(stderr, "line -%zu: want [%s] got [%s]\n", i, w.c_str(), g.c_str());
      same = false;
    }
  }
  if (!same) __builtin_trap();
}

void read_everything(const Screen& screen) {
  const ScreenState& state = screen.state();
  TextRow row;
  std::size_t total = 0;
  for (const CompactRow& compact : state.history) {
    decode_compact_row(compact, row);
    total += cells_to_text(row.cells).size();
  }
  const pelorin::term::Terminal& t = state.terminal;
  for (const pelorin::term::Grid* grid : {&t.primary(), &t.alternate()}) {
    if (grid == &t.alternate() && !t.alternate_active()) continue;  // not part of the repaint
    for (int line = -grid->history_size(); line < grid->screen_lines(); ++line) {
      read_row(*grid, line, row);
      if (row.cells.size() != static_cast<std::size_t>(grid->columns())) __builtin_trap();
      total += cells_to_text(row.cells).size();
    }
  }
  if (state.history.size() + static_cast<std::size_t>(t.primary().history_size()) > kHistoryLimit) __builtin_trap();
  std::string text = snapshot_screen(screen);
  if (total > 0 && text.empty()) __builtin_trap();  // written rows must reach the repaint
  check_round_trip(screen, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::optional<Screen> screen = new_screen(cols_from(data[0]), rows_from(data[1]));
  std::size_t pos = 2;
  while (pos < size) {
    std::uint8_t op = data[pos++];
    try {
      if (op == 0xFF) {
        if (pos + 2 > size) break;
        resize_screen(*screen, cols_from(data[pos]), rows_from(data[pos + 1]));
        pos += 2;
      } else if (op == 0xFE) {
        read_everything(*screen);
      } else {
        std::size_t n = std::min<std::size_t>(op + 1u, size - pos);
        feed_screen(*screen, std::string_view(reinterpret_cast<const char*>(data + pos), n),
                    op % 2 ? Settle::later : Settle::now);
        pos += n;
      }
    } catch (const std::exception&) {
      screen = new_screen(screen->cols(), screen->rows());
    }
  }
  read_everything(*screen);
  return 0;
}
