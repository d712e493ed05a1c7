#include "term/grid.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>

#include "common/utf8.h"

namespace pelorin::term {

void fill_cells(Cell* cells, std::size_t n, Cell fill) {
  if (fill == Cell{}) {
    std::memset(static_cast<void*>(cells), 0, n * sizeof(Cell));
    return;
  }
  // Two 8-byte stores a cell; `fill` is a copy, so it cannot alias the cells.
  std::uint64_t half[2];
  std::memcpy(half, &fill, sizeof half);
  for (std::size_t i = 0; i < n; ++i) std::memcpy(static_cast<void*>(cells + i), half, sizeof half);
}

std::u32string_view Row::combining(int col) const {
  for (const auto& [c, chars] : combining_) {
    if (c == col) return chars;
  }
  return {};
}

void Row::append_text(int col, std::string& out) const {
  const Cell& cell = cells_[static_cast<std::size_t>(col)];
  if (cell.ch == 0) return;
  utf8::append(out, cell.ch);
  if (cell.has_combining()) {
    for (char32_t cp : combining(col)) utf8::append(out, cp);
  }
}

void Row::add_combining(int col, char32_t cp) {
  // An entry of a cell without the flag is left over from a character that
  // was overwritten (the flag goes with the cell; entries are dropped only
  // where that is cheap), so it starts afresh.
  std::uint8_t& flags = cells_[static_cast<std::size_t>(col)].flags;
  const bool had = (flags & cell_flag::kCombining) != 0;
  flags |= cell_flag::kCombining;
  for (auto& [c, chars] : combining_) {
    if (c == col) {
      if (!had) chars.clear();
      // A cell keeps a bounded number of zero-width characters so that a
      // stream of them cannot grow one cell without limit.
      if (chars.size() < 16) chars.push_back(cp);
      return;
    }
  }
  combining_.emplace_back(col, std::u32string(1, cp));
}

void Row::forget_combining(int from, int to) {
  if (combining_.empty()) return;
  std::erase_if(combining_, [&](const auto& e) { return e.first >= from && e.first < to; });
}

void Row::shift_combining(int from, int delta) {
  if (combining_.empty()) return;
  const int n = size();
  for (auto& e : combining_) {
    if (e.first >= from) e.first += delta;
  }
  std::erase_if(combining_, [&](const auto& e) { return e.first < 0 || e.first >= n; });
}

void Row::reset(int columns, const Cell& fill) {
  if (cells_.size() == static_cast<std::size_t>(columns)) {
    fill_cells(cells_.data(), cells_.size(), fill);
  } else {
    cells_.assign(static_cast<std::size_t>(columns), fill);
  }
  combining_.clear();
  wrapped_ = false;
  continued_ = false;
}

void Row::fill(int from, int to, const Cell& fill) {
  if (from >= to) return;
  fill_cells(cells_.data() + from, static_cast<std::size_t>(to - from), fill);
  forget_combining(from, to);
}

Grid::Grid(int columns, int screen_lines, std::size_t scrollback_limit)
    : columns_(columns), screen_lines_(screen_lines), limit_(scrollback_limit) {
  if (columns < 1 || screen_lines < 1) throw std::invalid_argument("grid size must be at least 1x1");
  rows_.reserve(static_cast<std::size_t>(screen_lines));
  for (int i = 0; i < screen_lines; ++i) rows_.emplace_back(columns);
}

void Grid::throw_line_out_of_range(int line) const {
  throw std::out_of_range("grid line " + std::to_string(line) + " outside " + std::to_string(-history_) + ".." +
                          std::to_string(screen_lines_ - 1));
}

void Grid::normalize() {
  if (start_ == 0) return;
  std::rotate(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(start_), rows_.end());
  start_ = 0;
}

void Grid::set_scrollback_limit(std::size_t limit) {
  limit_ = limit;
  if (static_cast<std::size_t>(history_) <= limit) return;
  normalize();
  const auto drop = static_cast<std::ptrdiff_t>(static_cast<std::size_t>(history_) - limit);
  for (std::ptrdiff_t i = 0; i < drop; ++i) {
    Row& r = rows_[static_cast<std::size_t>(i)];
    const auto cells = static_cast<std::size_t>(r.size());
    if (spare_cells_ + cells > kSpareCellsLimit) break;
    spare_cells_ += cells;
    spare_.push_back(std::move(r));
  }
  rows_.erase(rows_.begin(), rows_.begin() + drop);
  history_ = static_cast<int>(limit);
  // Give back the memory of a burst of history once it has been dropped.
  if (rows_.capacity() > 2 * rows_.size() + 64) rows_.shrink_to_fit();
}

void Grid::clear_history() {
  const std::size_t limit = limit_;
  set_scrollback_limit(0);
  limit_ = limit;
}

void Grid::push_top_line_to_history(const Cell& fill) {
  if (limit_ == 0) {
    // No history: the top line is recycled as the new bottom line.
    if (++start_ == rows_.size()) start_ = 0;
    row(screen_lines_ - 1).reset(columns_, fill);
    return;
  }
  if (static_cast<std::size_t>(history_) < limit_) {
    // Grow the ring by one line at its logical end, reusing a dropped row when there is one.
    normalize();
    if (spare_.empty()) {
      rows_.emplace_back(columns_, fill);
    } else {
      spare_cells_ -= static_cast<std::size_t>(spare_.back().size());
      rows_.push_back(std::move(spare_.back()));
      spare_.pop_back();
      rows_.back().reset(columns_, fill);
    }
    ++history_;
    return;
  }
  // History is full: the oldest history line is recycled as the new bottom line.
  if (++start_ == rows_.size()) start_ = 0;
  row(screen_lines_ - 1).reset(columns_, fill);
}

void Grid::reverse_lines(int first, int last) {
  while (first < last - 1) std::swap(row(first++), row(--last));
}

void Grid::rotate_lines(int first, int middle, int last) {
  if (first == middle || middle == last) return;
  reverse_lines(first, middle);
  reverse_lines(middle, last);
  reverse_lines(first, last);
}

void Grid::sync_wrapped(int first, int last) {
  first = std::max(first, -history_);
  last = std::min(last, screen_lines_ - 1);
  for (int r = first; r <= last; ++r) row(r).set_wrapped(has_line(r + 1) && row(r + 1).continued());
}

void Grid::sync_continued() {
  // The first line has no row above: it keeps whether it continues one that
  // has gone (scrolled off a screen without history, or out of the history).
  bool above = row(-history_).continued();
  for (int r = -history_; r < screen_lines_; ++r) {
    row(r).set_continued(above);
    above = row(r).wrapped();
  }
  row(screen_lines_ - 1).set_wrapped(false);
}

void Grid::scroll_up(int top, int bottom, int n, const Cell& fill, bool to_history) {
  if (n <= 0 || top > bottom) return;
  const int height = bottom - top + 1;
  n = std::min(n, height);
  if (to_history && top == 0 && limit_ > 0) {
    if (n == 1 && bottom == screen_lines_ - 1) {
      // A line feed at the bottom of the screen, by far the most common
      // scroll: the rows keep their neighbours except the new last one, which
      // continues nothing.
      push_top_line_to_history(fill);
      if (has_line(screen_lines_ - 2)) row(screen_lines_ - 2).set_wrapped(false);
      return;
    }
    for (int i = 0; i < n; ++i) push_top_line_to_history(fill);
    // Lines below the region stay where they were: the new blank lines move
    // up from the end of the screen to the end of the region.
    if (bottom < screen_lines_ - 1) rotate_lines(bottom - n + 1, screen_lines_ - n, screen_lines_);
  } else {
    rotate_lines(top, top + n, bottom + 1);
    for (int i = bottom - n + 1; i <= bottom; ++i) row(i).reset(columns_, fill);
  }
  // Only rows that got a new neighbour below change: the row above the
  // region, the last row that moved up, and the region's last row.
  sync_wrapped(top - 1, top - 1);
  sync_wrapped(bottom - n, bottom - n);
  sync_wrapped(bottom, bottom);
}

void Grid::scroll_down(int top, int bottom, int n, const Cell& fill) {
  if (n <= 0 || top > bottom) return;
  const int height = bottom - top + 1;
  n = std::min(n, height);
  rotate_lines(top, bottom - n + 1, bottom + 1);
  for (int i = top; i < top + n; ++i) row(i).reset(columns_, fill);
  sync_wrapped(top - 1, top - 1);
  sync_wrapped(top + n - 1, top + n - 1);
  sync_wrapped(bottom, bottom);
}

void Grid::drop_spare_rows() {
  spare_.clear();
  spare_.shrink_to_fit();
  spare_cells_ = 0;
}

void Grid::resize_plain(int columns, int screen_lines, const Cell& fill) {
  drop_spare_rows();  // they have the old width
  normalize();
  if (columns != columns_) {
    for (auto& r : rows_) {
      r.cell_vector().resize(static_cast<std::size_t>(columns), fill);
      r.forget_combining(columns, 1 << 30);
    }
    columns_ = columns;
  }
  const int total = history_ + screen_lines_;
  if (screen_lines < screen_lines_) {
    rows_.resize(static_cast<std::size_t>(total - (screen_lines_ - screen_lines)));
  } else {
    for (int i = screen_lines_; i < screen_lines; ++i) rows_.emplace_back(columns_, fill);
  }
  screen_lines_ = screen_lines;
}

void Grid::replace_lines(std::vector<Row>&& lines, int columns, int screen_lines) {
  drop_spare_rows();  // they may have another width
  rows_ = std::move(lines);
  start_ = 0;
  columns_ = columns;
  screen_lines_ = screen_lines;
  history_ = static_cast<int>(rows_.size()) - screen_lines;
  if (history_ < 0) throw std::logic_error("grid holds fewer lines than its screen");
  set_scrollback_limit(limit_);
  sync_continued();
}

void Grid::prepend_history(std::vector<Row>&& lines) {
  if (lines.empty()) return;
  for (std::size_t i = 1; i < lines.size(); ++i) lines[i].set_continued(lines[i - 1].wrapped());
  normalize();
  history_ += static_cast<int>(lines.size());
  rows_.insert(rows_.begin(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
  set_scrollback_limit(limit_);
  sync_continued();
}

std::vector<Row> Grid::take_lines() {
  normalize();
  std::vector<Row> out = std::move(rows_);
  rows_.clear();
  history_ = 0;
  return out;
}

}  // namespace pelorin::term
