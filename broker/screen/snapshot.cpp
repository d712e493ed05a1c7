#include "broker/screen/snapshot.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "broker/screen/grid_rows.h"
#include "broker/screen/screen_state.h"
#include "broker/screen/serialize.h"
#include "broker/screen/sgr.h"

namespace pelorin::screen {
namespace {

// Compact history rows skip..H-1, then the primary grid's history and screen lines.
class PrimaryRowSource : public RowSource {
 public:
  PrimaryRowSource(const ScreenState& state, std::size_t skip, std::size_t compact_rows)
      : state_(state), skip_(skip), compact_rows_(compact_rows),
        raw_(state.terminal.primary().history_size()) {}

  void fetch(std::size_t i, TextRow& out) override {
    if (i < compact_rows_) {
      std::size_t index = skip_ + i;
      if (index >= state_.history.size()) throw std::out_of_range("out of bounds access");
      decode_compact_row(state_.history[index], out);
      return;
    }
    read_row(state_.terminal.primary(), static_cast<int>(i - compact_rows_) - raw_, out);
  }

 private:
  const ScreenState& state_;
  std::size_t skip_;
  std::size_t compact_rows_;
  int raw_;
};

// The alternate grid's lines. When its first line continues one that has
// scrolled away, a wrapped row of spaces comes first: the client wraps it into
// the first line, and scrolls it away again at the last line end.
class AltRowSource : public RowSource {
 public:
  AltRowSource(const term::Grid& grid, bool lead_row) : grid_(grid), lead_(lead_row ? 1 : 0) {}

  void fetch(std::size_t i, TextRow& out) override {
    if (i < lead_) {
      out.cells.assign(static_cast<std::size_t>(grid_.columns()), TextCell{" ", {}, true, 1});
      out.wrapped = true;
      out.written_cells = out.cells.size();
      return;
    }
    read_row(grid_, static_cast<int>(i - lead_), out);
  }

 private:
  const term::Grid& grid_;
  std::size_t lead_;
};

// Whether the first row of the primary part continues a line whose earlier
// rows are not in the repaint: left out by the size cap, gone at the history
// limit, or scrolled off the screen without entering the history.
bool first_row_continues(const ScreenState& state, std::size_t skip) {
  if (skip > 0) return state.history[skip - 1].wrapped();
  if (!state.history.empty()) return state.history_continues;
  const term::Grid& grid = state.terminal.primary();
  return grid.row(-grid.history_size()).continued();
}

// Makes the client mark its first line as continuing one, so that its own
// rewrap at a later resize keeps the line's tail apart from nothing before
// it: a row of spaces that wraps into the first line, scrolled off the top
// (a scroll up keeps nothing of the line that leaves the screen), then the
// cursor home as the client started. A client of one row has no room for
// that: there the wrap itself scrolls the row of spaces into its history,
// which an erase of the history removes again; the client's history holds
// nothing else yet, as this comes first, and the first line keeps its mark.
std::string continuing_first_line(std::size_t cols, std::size_t rows) {
  std::string text(cols + 1, ' ');
  text += rows >= 2 ? "\x1b[S" : "\x1b[3J";
  text += "\x1b[H";
  return text;
}

std::size_t cursor_column(const term::Cursor& c) {
  return static_cast<std::size_t>(c.col) + (c.pending_wrap ? 1 : 0);
}

// Sets a scroll region other than the whole screen in the client. Setting one
// homes the cursor: true when it was written, and the cursor must be placed again.
bool append_region(std::string& text, term::ScrollRegion region, std::size_t rows) {
  if (region.top < 0 || region.bottom <= region.top || static_cast<std::size_t>(region.bottom) >= rows) return false;
  if (region.top == 0 && static_cast<std::size_t>(region.bottom) + 1 == rows) return false;
  text += "\x1b[";
  text += std::to_string(region.top + 1);
  text += ';';
  text += std::to_string(region.bottom + 1);
  text += 'r';
  return true;
}

// Places the client's cursor where `grid`'s is again after a sequence homed it,
// counted from line `top` (the region's top in origin mode, else 0). A cursor
// waiting to wrap waits again after its row's last cell is printed once more
// (in that cell's style, then `pen` again).
void place_cursor_again(std::string& text, const term::Grid& grid, std::size_t cols, int top, const CellStyle& pen) {
  const term::Cursor& cur = grid.cursor();
  std::optional<WaitCell> wait;
  if (cur.pending_wrap) wait = wait_cell_of(read_row(grid, cur.line), cols);
  text += "\x1b[";
  text += std::to_string(std::max(cur.line - top, 0) + 1);
  text += ';';
  text += std::to_string((wait ? wait->col : static_cast<std::size_t>(cur.col)) + 1);
  text += 'H';
  if (wait) {
    if (const SgrParams d = sgr_diff(wait->style, pen); !d.empty()) append_sgr(text, d);
    text += wait->text;
    if (const SgrParams d = sgr_diff(pen, wait->style); !d.empty()) append_sgr(text, d);
  }
}

std::string build(const Screen& screen, std::size_t skip) {
  const ScreenState& state = screen.state();
  const term::Terminal& t = state.terminal;
  const std::size_t h = state.history.size();
  const std::size_t cols = screen.cols(), rows = screen.rows();
  const bool alt = t.alternate_active();
  const CellStyle pen_primary = cell_style(t.primary().cursor().template_cell);
  const CellStyle pen_alt = cell_style(t.alternate().cursor().template_cell);

  const std::size_t raw = static_cast<std::size_t>(t.primary().history_size());
  const std::size_t c = h > skip ? h - skip : 0;
  const term::Cursor& pc = t.primary().cursor();
  SerializerState primary_state(rows, cols);
  PrimaryRowSource primary(state, skip, c);
  std::string text;
  if (first_row_continues(state, skip)) {
    text = continuing_first_line(cols, rows);
    primary_state.previous_wrapped = true;
  }
  // The primary part always ends with the primary pen: entering the alternate
  // screen saves it, and leaving restores it, as the program's own switch did.
  text += serialize_rows(primary_state, c + raw + rows, primary, c + raw + static_cast<std::size_t>(pc.line),
                         cursor_column(pc), pen_primary);
  if (alt) {
    // The primary grid's region, for what the client does after leaving: the
    // client's cursor is absolute until the mode suffix.
    if (append_region(text, t.primary_region(), rows)) place_cursor_again(text, t.primary(), cols, 0, pen_primary);
    text += "\x1b[?1049h\x1b[H";
    if (!pen_primary.is_default()) text += "\x1b[0m";  // the alternate part starts from default attributes
    const term::Cursor& ac = t.alternate().cursor();
    SerializerState alt_state(rows, cols);
    // The client clears the alternate screen it enters with the background of
    // the primary pen, which is still set at the switch.
    alt_state.erase = pen_primary;
    const std::size_t lead = t.alternate().row(0).continued() ? 1 : 0;
    AltRowSource alt_rows(t.alternate(), lead != 0);
    text += serialize_rows(alt_state, lead + rows, alt_rows, lead + static_cast<std::size_t>(ac.line),
                           cursor_column(ac), pen_alt);
  }
  text += mode_suffix(screen);
  // The active grid's region comes after the modes: with origin mode on, its
  // cursor position is counted from the region's top.
  const term::ScrollRegion region = alt ? t.alternate_region() : t.primary_region();
  const bool origin = t.modes().origin;
  if (append_region(text, region, rows) || origin)
    place_cursor_again(text, t.active(), cols, origin ? region.top : 0, alt ? pen_alt : pen_primary);
  return text;
}

}  // namespace

std::string mode_suffix(const Screen& screen) {
  const term::Modes& m = screen.state().terminal.modes();
  std::string out;
  if (m.application_cursor) out += "\x1b[?1h";
  if (m.application_keypad) out += "\x1b[?66h";
  if (m.bracketed_paste) out += "\x1b[?2004h";
  if (m.insert) out += "\x1b[4h";
  if (m.origin) out += "\x1b[?6h";
  if (m.focus_reporting) out += "\x1b[?1004h";
  if (!m.autowrap) out += "\x1b[?7l";
  if (m.mouse_motion)
    out += "\x1b[?1003h";
  else if (m.mouse_drag)
    out += "\x1b[?1002h";
  else if (m.mouse_click)
    out += "\x1b[?1000h";
  return out;
}

std::string snapshot_screen_capped(const Screen& screen, std::size_t cap) {
  const std::size_t h = screen.state().history.size();
  std::size_t skip = 0;
  for (;;) {
    std::string text = build(screen, skip);
    if (skip >= h || text.size() <= cap) return text;
    // Each retry leaves out another half of the compact history.
    skip = std::min(h, skip + std::max<std::size_t>(h, 2) / 2);
  }
}

std::string snapshot_screen(const Screen& screen) { return snapshot_screen_capped(screen, kSnapshotSizeCap); }

}  // namespace pelorin::screen
