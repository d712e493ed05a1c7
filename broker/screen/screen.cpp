#include "broker/screen/screen.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "broker/screen/compact_row_writer.h"
#include "broker/screen/grid_rows.h"
#include "broker/screen/screen_state.h"

namespace pelorin::screen {

bool same_fg(const CellStyle& a, const CellStyle& b) {
  if (a.fg_kind != b.fg_kind) return false;
  if (a.fg_kind == colour_indexed) return a.fg_value[0] == b.fg_value[0];
  if (a.fg_kind == colour_direct) return a.fg_value == b.fg_value;
  return true;
}

bool same_bg(const CellStyle& a, const CellStyle& b) {
  if (a.bg_kind != b.bg_kind) return false;
  if (a.bg_kind == colour_indexed) return a.bg_value[0] == b.bg_value[0];
  if (a.bg_kind == colour_direct) return a.bg_value == b.bg_value;
  return true;
}

bool operator==(const CellStyle& a, const CellStyle& b) {
  return a.flags == b.flags && same_fg(a, b) && same_bg(a, b);
}

Screen::Screen(std::unique_ptr<ScreenState> state) : state_(std::move(state)) {}
Screen::Screen(Screen&&) noexcept = default;
Screen& Screen::operator=(Screen&&) noexcept = default;
Screen::~Screen() = default;

std::uint16_t Screen::cols() const { return static_cast<std::uint16_t>(state_->terminal.columns()); }
std::uint16_t Screen::rows() const { return static_cast<std::uint16_t>(state_->terminal.lines()); }

namespace {

std::atomic<std::size_t> deferred_cells_taken{0};

// Takes `cells` from the budget of deferring screens; false when they are not there.
bool take_deferred_cells(std::size_t cells) {
  std::size_t taken = deferred_cells_taken.load(std::memory_order_relaxed);
  do {
    if (taken + cells > kDeferredCellsBudget) return false;
  } while (!deferred_cells_taken.compare_exchange_weak(taken, taken + cells, std::memory_order_relaxed));
  return true;
}

void stop_deferring(ScreenState& state) {
  if (!state.deferring) return;
  deferred_cells_taken.fetch_sub(state.deferred_cells, std::memory_order_relaxed);
  state.deferring = false;
  state.deferred_cells = 0;
}

void check_size(std::uint64_t cols, std::uint64_t rows) {
  if (cols == 0 || rows == 0 || cols > kMaxScreenDimension || rows > kMaxScreenDimension)
    throw std::invalid_argument("screen size out of range");
}

// Length of the next feed window: at most the byte limit, cut right after the
// line feed that reaches the line-feed limit. Vertical tab and form feed move
// down as a line feed does, so they count too.
std::size_t window_length(std::string_view bytes, std::size_t cols) {
  std::size_t limit = std::min(kFeedWindowBytes, kFeedWindowWrappedRows * cols);
  std::size_t len = std::min(bytes.size(), limit);
  std::size_t feeds = 0;
  const char* begin = bytes.data();
  if (!std::memchr(begin, '\v', len) && !std::memchr(begin, '\f', len)) {
    // The usual window: only line feeds, found a block at a time.
    const char* end = begin + len;
    for (const char* p = begin; (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))));
         ++p) {
      if (++feeds == kFeedWindowLineFeeds) return static_cast<std::size_t>(p - begin) + 1;
    }
    return len;
  }
  for (std::size_t i = 0; i < len; ++i) {
    const char c = bytes[i];
    if (c != '\n' && c != '\v' && c != '\f') continue;
    if (++feeds == kFeedWindowLineFeeds) return i + 1;
  }
  return len;
}

// The compact history goes when the emulator has discarded its own history
// (erase of saved lines, full reset) since the last look.
void follow_history_generation(ScreenState& state) {
  if (state.terminal.history_generation() == state.generation) return;
  state.history.clear();
  state.history_continues = false;
  state.generation = state.terminal.history_generation();
}

// The emulator counts its saved cursor's line from its oldest history row;
// with the compact rows before it, the whole history counts from the oldest
// compact row. When compact rows come or go (moved out of the emulator or back,
// dropped, rewrapped), the emulator's count moves the other way, so that a
// restore lands on the line it would without the compact history.
void follow_compact_rows(ScreenState& state, std::size_t before) {
  const auto change = static_cast<std::ptrdiff_t>(state.history.size()) - static_cast<std::ptrdiff_t>(before);
  if (change != 0) state.terminal.shift_saved_line(static_cast<int>(-change));
}

// Drops the `n` oldest compact rows; the new oldest continues a line that is
// gone when the last row dropped was wrapped.
void drop_oldest(ScreenState& state, std::size_t n) {
  if (n == 0) return;
  state.history_continues = state.history[n - 1].wrapped();
  state.history.erase(state.history.begin(), state.history.begin() + static_cast<std::ptrdiff_t>(n));
}

// While deferring: the emulator's history is newer than every compact row, so
// compact rows leave first when the two together pass the limit.
void trim_deferred(ScreenState& state) {
  const std::size_t before = state.history.size();
  follow_history_generation(state);
  const std::size_t total = state.history.size() + static_cast<std::size_t>(state.terminal.primary().history_size());
  if (total > kHistoryLimit) drop_oldest(state, std::min(total - kHistoryLimit, state.history.size()));
  follow_compact_rows(state, before);
}

}  // namespace

std::size_t deferred_cells_available() {
  return kDeferredCellsBudget - deferred_cells_taken.load(std::memory_order_relaxed);
}

ScreenState::~ScreenState() { stop_deferring(*this); }

void history_spill(ScreenState& state) {
  term::Terminal& t = state.terminal;
  const std::size_t before = state.history.size();
  follow_history_generation(state);
  const int h = t.primary().history_size();
  const int keep = static_cast<int>(kRowsKeptInEmulator);
  if (h > keep) {
    // Rows beyond the limit leave from the oldest: compact rows first, then
    // emulator rows, which are then never encoded.
    const std::size_t moving = static_cast<std::size_t>(h - keep);
    const std::size_t total = state.history.size() + moving;
    const std::size_t excess = total > kCompactHistoryLimit ? total - kCompactHistoryLimit : 0;
    const std::size_t from_compact = std::min(excess, state.history.size());
    drop_oldest(state, from_compact);
    const int first = -h + static_cast<int>(excess - from_compact);
    // Rows entering an empty compact history: the oldest continues what the
    // emulator's row says (the rows before it may have gone unencoded).
    if (state.history.empty() && first <= -keep - 1) state.history_continues = t.primary().row(first).continued();
    CompactRowWriter writer;
    for (int line = first; line <= -keep - 1; ++line) state.history.push_back(compact_grid_row(t.primary(), line, writer));
    t.set_scrollback_limit(kRowsKeptInEmulator);
  }
  t.set_scrollback_limit(kEmulatorScrollbackLimit);
  follow_compact_rows(state, before);
}

Screen new_screen(std::uint64_t cols, std::uint64_t rows) {
  check_size(cols, rows);
  auto state = std::make_unique<ScreenState>(static_cast<int>(cols), static_cast<int>(rows));
  state->generation = state->terminal.history_generation();
  return Screen(std::move(state));
}

void feed_screen(Screen& screen, std::string_view bytes, Settle settle) {
  ScreenState& state = screen.state();
  const std::size_t cells = screen.cols() * kHistoryLimit;
  if (state.settled && settle == Settle::later && cells <= kDeferredHistoryCells && take_deferred_cells(cells)) {
    state.terminal.set_scrollback_limit(kHistoryLimit);
    state.deferring = true;
    state.deferred_cells = cells;
  }
  if (state.deferring) {
    // The emulator keeps every history row the limit allows: one feed.
    state.terminal.feed(bytes);
    trim_deferred(state);
  } else {
    while (!bytes.empty()) {
      std::size_t len = window_length(bytes, screen.cols());
      state.terminal.feed(bytes.substr(0, len));
      bytes.remove_prefix(len);
      history_spill(state);
    }
  }
  if (settle == Settle::now)
    settle_screen(screen);
  else
    state.settled = false;
}

void settle_screen(Screen& screen) {
  ScreenState& state = screen.state();
  history_spill(state);
  state.terminal.drop_spare_rows();
  stop_deferring(state);
  state.settled = true;
}

namespace {

// Compact rows keep the width they were stored at; the client wraps their
// lines as the repaint writes them. What the emulator's reflow drops at a new
// width is dropped here alike, so that a later resize does not bring it back:
// - a line of one row that fits the new width (its written cells do) is cut to
//   it, coloured blanks past it included;
// - a line that is wrapped again (a line of one row whose written cells pass
//   the new width, or any line of several rows) loses the blanks after the
//   written cells of its last row, erased with a colour or not.
// Rows are re-encoded only when cells stored go.
void reflow_history(std::deque<CompactRow>& history, std::size_t cols) {
  TextRow row;
  bool continues = false;  // the row continues the line of the row before
  for (CompactRow& compact : history) {
    const bool of_many = continues || compact.wrapped();
    continues = compact.wrapped();
    if (compact.wrapped()) continue;
    const std::size_t written = compact.written_cells();
    const bool fits = !of_many && written <= cols;
    const std::size_t keep = fits ? cols : written;
    if (compact.stored_cells() <= keep) continue;
    compact.decode(row);
    if (fits)
      row.cells.resize(keep);
    else
      std::fill(row.cells.begin() + static_cast<std::ptrdiff_t>(keep), row.cells.end(), TextCell{});
    compact = CompactRow::encode(row);
  }
}

// Whether the line that holds the primary cursor begins before the grid's
// first row, in the compact history: every row above the cursor's continues
// into the next, and the newest compact row into the grid's first.
bool cursor_line_reaches_history(const ScreenState& state) {
  if (state.history.empty() || !state.history.back().wrapped()) return false;
  const term::Grid& grid = state.terminal.primary();
  for (int line = -grid.history_size(); line < grid.cursor().line; ++line)
    if (!grid.row(line).wrapped()) return false;
  return true;
}

// The emulator never rewraps the line that holds its cursor (the program that
// draws it redraws it): its rows are cut or padded to the new width. The rows
// of that line still in the compact history go alike, so that they line up
// with the client's columns and the client shows the line as the emulator
// does, also after the line has ended.
void fit_cursor_line(std::deque<CompactRow>& history, std::size_t cols) {
  std::size_t first = history.size();
  while (first > 0 && (first == history.size() || history[first - 1].wrapped())) --first;
  CompactRowWriter writer;
  for (std::size_t i = first; i < history.size(); ++i)
    if (history[i].cell_count() != cols) history[i] = history[i].cut_or_padded(cols, writer);
}

// The emulator reflows only the lines it holds, and fills its screen from its
// own history alone. Before a resize to cols x rows the newest lines of the
// compact history go back into it where it needs them:
// - at a width change, the head of the line that goes on in the emulator's
//   first row, so that the line is joined and wrapped again as one (the line
//   that holds the cursor is only cut or padded, which fit_cursor_line does in
//   the compact history);
// - at a width change, as many lines as the emulator could lack to fill its
//   screen: each line it holds gives at least one row after the reflow, and
//   a smaller screen first drops up to as many rows below the cursor as it
//   loses;
// - as many rows as a taller screen could take from the history beyond the
//   emulator's (it takes them while the cursor is on its last line); without
//   a width change only when they have the screen's width already.
// The rows leave again at the spill after the resize, at the new width. They
// are not restored when they would take more cells than a deferring screen's
// emulator may hold, or than the history limit's rows at the new width (the
// reflow would make more rows than the history keeps); the resize then goes
// on without them.
void restore_history_for_resize(ScreenState& state, int cols, int rows, bool cursor_line_in_history) {
  std::deque<CompactRow>& history = state.history;
  if (history.empty()) return;
  const term::Grid& grid = state.terminal.primary();
  const int old_rows = grid.screen_lines();
  const bool reflows = cols != grid.columns();
  int lines = 0;  // lines that begin in the emulator, the one its first row belongs to included
  for (int line = -grid.history_size(); line < old_rows; ++line)
    if (line == -grid.history_size() || !grid.row(line).continued()) ++lines;
  int lines_short = reflows ? rows - (lines - std::max(0, old_rows - rows)) : 0;
  auto rows_short = static_cast<std::ptrdiff_t>(rows - old_rows - grid.history_size());
  std::size_t first = history.size();
  std::size_t cells = 0;
  auto take_line = [&] {  // the newest compact line not taken yet, back to its first row
    do {
      --first;
      --rows_short;
      cells += history[first].cell_count();
    } while (first > 0 && history[first - 1].wrapped());
  };
  // The head of the emulator's first line comes first whenever anything does.
  if (history.back().wrapped() && ((reflows && !cursor_line_in_history) || lines_short > 0 || rows_short > 0))
    take_line();
  for (; first > 0 && (lines_short > 0 || rows_short > 0); --lines_short) take_line();
  if (first == history.size() ||
      cells > std::min(kDeferredHistoryCells, kHistoryLimit * static_cast<std::size_t>(cols)))
    return;
  for (std::size_t i = first; i < history.size() && !reflows; ++i)
    if (history[i].cell_count() != cols) return;
  std::vector<term::Row> restored;
  restored.reserve(history.size() - first);
  TextRow row;
  for (std::size_t i = first; i < history.size(); ++i) {
    history[i].decode(row);
    restored.push_back(grid_row(row));
  }
  if (first == 0) restored.front().set_continued(state.history_continues);
  history.erase(history.begin() + static_cast<std::ptrdiff_t>(first), history.end());
  state.terminal.set_scrollback_limit(kHistoryLimit);  // the compact rows and the emulator's together fit it
  state.terminal.restore_history(std::move(restored));
}

}  // namespace

void resize_screen(Screen& screen, std::uint64_t cols, std::uint64_t rows) {
  check_size(cols, rows);
  settle_screen(screen);
  ScreenState& state = screen.state();
  const std::size_t before = state.history.size();
  restore_history_for_resize(state, static_cast<int>(cols), static_cast<int>(rows), cursor_line_reaches_history(state));
  if (cols != screen.cols()) {
    const bool fit_tail = cursor_line_reaches_history(state);
    reflow_history(state.history, static_cast<std::size_t>(cols));
    if (fit_tail) fit_cursor_line(state.history, static_cast<std::size_t>(cols));
  }
  follow_compact_rows(state, before);
  if (cols != screen.cols() || rows != screen.rows())
    state.terminal.resize(static_cast<int>(cols), static_cast<int>(rows));
  history_spill(state);
}

}  // namespace pelorin::screen
