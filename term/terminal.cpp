// The public interface of the terminal emulator and resizing; the state and
// what applies parsed sequences to it are in terminal_state.h.
#include "term/terminal.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "term/reflow.h"
#include "term/terminal_state.h"

namespace pelorin::term {
namespace {

// Both bounds are inclusive: 1x1 and kMaxColumns x kMaxLines pass, while 0 columns throws with a
// message such as "terminal size 0x24 is outside 1x1..".
void check_size(int columns, int lines) {
  if (columns < 1 || lines < 1 || columns > kMaxColumns || lines > kMaxLines) {
    throw std::invalid_argument("terminal size " + std::to_string(columns) + "x" + std::to_string(lines) +
                                " is outside 1x1.." + std::to_string(kMaxColumns) + "x" +
                                std::to_string(kMaxLines));
  }
}

}  // namespace

// ---------------------------------------------------------------- resize

void Terminal::State::resize(int columns, int lines) {
  // Checked before the early return, so an invalid size throws even if it matches nothing.
  check_size(columns, lines);
  // An unchanged size keeps scroll regions, tab stops and the saved cursor as they are.
  if (columns == cols && lines == rows) return;
  // Both grids are resized whichever one is active, so switching grids later finds the new size.
  resize_primary(primary, columns, lines);
  resize_alternate(alternate, columns, lines);
  // For each grid, the scroll region is reset to the whole screen. Existing tab stops are kept
  // (cut when shrinking), and new columns get a stop every 8 columns: going from 80 to 100 adds
  // stops at 80, 88 and 96.
  for (GridExtra* e : {&pextra, &aextra}) {
    e->top = 0;
    e->bottom = lines - 1;
    auto& tabs = e->tabs;
    const std::size_t old = tabs.size();
    tabs.resize(static_cast<std::size_t>(columns), 0);
    for (std::size_t i = old; i < tabs.size(); ++i) tabs[i] = (i % 8 == 0) ? 1 : 0;
    // Only the saved column is clamped here; the saved line is left as it is.
    e->saved.col = std::min(e->saved.col, columns - 1);
  }
  // Stored last; the reflow reads the old sizes from the grids themselves.
  cols = columns;
  rows = lines;
}

// ---------------------------------------------------------------- public interface

Terminal::Terminal(int columns, int lines, std::size_t scrollback_limit) {
  check_size(columns, lines);
  state_ = std::make_unique<State>(columns, lines, scrollback_limit);
}
Terminal::~Terminal() = default;
Terminal::Terminal(Terminal&&) noexcept = default;
Terminal& Terminal::operator=(Terminal&&) noexcept = default;

// feed() is in printing.cpp, beside the print paths that the parser's loop inlines.

void Terminal::resize(int columns, int lines) { state_->resize(columns, lines); }
int Terminal::columns() const { return state_->cols; }
int Terminal::lines() const { return state_->rows; }
const Grid& Terminal::primary() const { return state_->primary; }
const Grid& Terminal::alternate() const { return state_->alternate; }
const Grid& Terminal::active() const { return state_->alt ? state_->alternate : state_->primary; }
bool Terminal::alternate_active() const { return state_->alt; }
const Modes& Terminal::modes() const { return state_->modes; }
ScrollRegion Terminal::primary_region() const { return {state_->pextra.top, state_->pextra.bottom}; }
ScrollRegion Terminal::alternate_region() const { return {state_->aextra.top, state_->aextra.bottom}; }
const CharsetState& Terminal::charsets() const { return state_->charsets; }
CursorShape Terminal::cursor_shape() const { return state_->shape; }
bool Terminal::cursor_blink() const { return state_->blink; }
// Read from the active grid's cursor, so the pen follows switches between grids.
const Cell& Terminal::pen() const { return active().cursor().template_cell; }
std::uint64_t Terminal::history_generation() const { return state_->generation; }
std::size_t Terminal::scrollback_limit() const { return state_->primary.scrollback_limit(); }
void Terminal::set_scrollback_limit(std::size_t limit) { state_->primary.set_scrollback_limit(limit); }
void Terminal::drop_spare_rows() { state_->primary.drop_spare_rows(); }

void Terminal::restore_history(std::vector<Row>&& rows) { state_->primary.prepend_history(std::move(rows)); }
// Moves the primary grid's saved cursor line by `lines`, with no clamping.
void Terminal::shift_saved_line(int lines) { state_->pextra.saved.line += lines; }

void Terminal::erase_history() {
  state_->primary.clear_history();
  // The counter changes whenever history is erased, so callers comparing history_generation() can
  // tell that earlier history rows are gone.
  ++state_->generation;
}

}  // namespace pelorin::term
