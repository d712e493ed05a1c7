// A grid of cells: the visible screen lines plus, for the primary screen, the
// lines that scrolled off its top (history). Lines are numbered from the top of
// the screen: 0..screen_lines()-1 are visible, -1 is the newest history line
// and -history_size() the oldest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "term/cell.h"

namespace pelorin::term {

// One line of a grid.
class Row {
 public:
  Row() = default;
  explicit Row(int columns, const Cell& fill = {}) : cells_(static_cast<std::size_t>(columns), fill) {}

  std::span<const Cell> cells() const { return cells_; }
  int size() const { return static_cast<int>(cells_.size()); }
  const Cell& operator[](int col) const { return cells_[static_cast<std::size_t>(col)]; }

  // True when the line continues in the next row because it was wrapped at
  // the right margin rather than ended.
  bool wrapped() const { return wrapped_; }
  // True when this row continues the row above it. The grid keeps
  // wrapped() of a row equal to continued() of the row below; the row itself
  // remembers it too, so that it survives when the row above goes away.
  bool continued() const { return continued_; }

  // The zero-width characters that follow the character of cell `col` (empty
  // unless that cell has cell_flag::kCombining).
  std::u32string_view combining(int col) const;

  // Appends the UTF-8 text of cell `col`: its character and zero-width
  // characters; nothing for an empty cell or a spacer.
  void append_text(int col, std::string& out) const;

  // --- used by the terminal to change the row ---
  Cell* data() { return cells_.data(); }
  Cell& at(int col) { return cells_[static_cast<std::size_t>(col)]; }
  void set_wrapped(bool w) { wrapped_ = w; }
  void set_continued(bool c) { continued_ = c; }
  void add_combining(int col, char32_t cp);
  void forget_combining(int from, int to);  // drops entries of columns [from, to)
  void shift_combining(int from, int delta);  // moves entries at columns >= from by delta
  void reset(int columns, const Cell& fill);  // resizes to `columns` cells equal to `fill`, unwrapped
  void fill(int from, int to, const Cell& fill);  // cells [from, to) = fill, their zero-width characters dropped
  std::vector<Cell>& cell_vector() { return cells_; }
  bool has_combining_entries() const { return !combining_.empty(); }

 private:
  std::vector<Cell> cells_;
  bool wrapped_ = false;
  bool continued_ = false;
  std::vector<std::pair<int, std::u32string>> combining_;  // (column, zero-width characters), few per row
};

// The pen and position of a grid's cursor.
struct Cursor {
  int line = 0;  // 0..screen_lines()-1
  int col = 0;   // 0..columns()-1
  // The cursor sits on the last column after printing there; the next printed
  // character goes to the start of the next line first.
  bool pending_wrap = false;
  // The attributes the next printed character gets (ch stays 0; flags may
  // carry cell_flag::kHyperlink while an OSC 8 link is open).
  Cell template_cell;
};

class Grid {
 public:
  Grid(int columns, int screen_lines, std::size_t scrollback_limit);

  int columns() const { return columns_; }
  int screen_lines() const { return screen_lines_; }
  int history_size() const { return history_; }
  std::size_t scrollback_limit() const { return limit_; }

  // Line in [-history_size(), screen_lines()); another line throws
  // std::out_of_range, so that a fault surfaces as an exception.
  const Row& row(int line) const { return rows_[checked_slot(line)]; }
  const Cell& cell(int line, int col) const { return row(line)[col]; }
  const Cursor& cursor() const { return cursor_; }

  // Lowering the limit drops the oldest history lines beyond it at once.
  void set_scrollback_limit(std::size_t limit);
  // Drops every history line.
  void clear_history();
  // Frees the rows kept for reuse after history lines were dropped.
  void drop_spare_rows();

  // --- used by the terminal ---
  Row& row(int line) { return rows_[checked_slot(line)]; }
  Cursor& cursor() { return cursor_; }
  bool has_line(int line) const { return line >= -history_ && line < screen_lines_; }
  // Marks `line` as continuing (or not) the line above it, which then is
  // (or is not) wrapped. Lines that do not exist are skipped.
  void set_continued(int line, bool continued) {
    if (has_line(line)) row(line).set_continued(continued);
    if (has_line(line - 1)) row(line - 1).set_wrapped(continued);
  }
  // Scrolls lines [top, bottom] up by n; new lines are `fill`. When
  // `to_history` and top == 0, the lines that leave the top enter the history.
  // Rows keep whether they continue the row above them; the wrapped flags of
  // the rows around them follow.
  void scroll_up(int top, int bottom, int n, const Cell& fill, bool to_history);
  void scroll_down(int top, int bottom, int n, const Cell& fill);
  // Changes the size without reflow: columns are cut or padded, lines removed
  // from or added at the bottom (the terminal decides what moves to history).
  void resize_plain(int columns, int screen_lines, const Cell& fill);
  // Replaces all lines (history then screen) by `lines`; the last
  // `screen_lines` of them are the screen.
  void replace_lines(std::vector<Row>&& lines, int columns, int screen_lines);
  // Moves all lines out, oldest first.
  std::vector<Row> take_lines();
  // Puts `lines` (oldest first) before the oldest history line; those beyond
  // the limit are dropped, oldest first. The first keeps whether it continues
  // a line that is gone; the rest continue as the wrapped flags above say.
  void prepend_history(std::vector<Row>&& lines);
  // Recomputes the wrapped flags of lines [first, last] from the rows below them.
  void sync_wrapped(int first, int last);
  // Sets every row's continued flag from the wrapped flag of the row above.
  void sync_continued();
  // Moves the oldest screen line into history (keeping the limit), adding a blank line at the bottom.
  void push_top_line_to_history(const Cell& fill);

 private:
  std::size_t slot(int line) const {
    // start_ < size and history_ + line < size, so one subtraction wraps it.
    std::size_t i = start_ + static_cast<std::size_t>(history_ + line);
    return i >= rows_.size() ? i - rows_.size() : i;
  }
  std::size_t checked_slot(int line) const {
    if (!has_line(line)) throw_line_out_of_range(line);
    return slot(line);
  }
  [[noreturn]] void throw_line_out_of_range(int line) const;
  void normalize();  // rotates the ring so that the oldest line is at index 0
  void reverse_lines(int first, int last);  // reverses the order of lines [first, last)
  void rotate_lines(int first, int middle, int last);  // line `middle` becomes line `first`

  int columns_;
  int screen_lines_;
  int history_ = 0;
  std::size_t limit_;
  std::vector<Row> rows_;  // ring of history_ + screen_lines_ rows, oldest at start_
  std::size_t start_ = 0;
  // Rows dropped from the history, kept (up to kSpareCellsLimit cells) so that
  // history growing again reuses their storage instead of allocating.
  std::vector<Row> spare_;
  std::size_t spare_cells_ = 0;
  static constexpr std::size_t kSpareCellsLimit = 65536;
  Cursor cursor_;
};

}  // namespace pelorin::term
