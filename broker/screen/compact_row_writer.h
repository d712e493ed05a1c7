// Builds compact rows cell by cell. Each row is stored plain, one byte a
// cell, when every cell it keeps allows that, else in the full form; either
// way without its tail of default blank cells (see compact_row.h).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "broker/screen/compact_row.h"
#include "broker/screen/text_row.h"

namespace pelorin::screen {

// Builds compact rows one cell at a time, left to right, keeping its scratch
// storage from row to row so that encoding many rows allocates once per row.
class CompactRowWriter {
 public:
  // Starts a row of `cell_count` cells, `written_cells` of them written (see
  // TextRow); throws std::length_error above 65,535.
  void begin(std::size_t cell_count, bool wrapped, std::size_t written_cells);
  // Appends the next cell. `style_may_differ` false promises that `style` equals
  // the previous cell's, which skips the comparison.
  // Inline: it runs for every cell of every row entering the history.
  void add(const CellStyle& style, bool style_may_differ, std::uint8_t width, std::string_view text) {
    const std::size_t i = next_cell(style, style_may_differ, width);
    char* p = text_room(text.size() + 1);
    if (i) *p++ = '\0';
    if (!text.empty()) std::memcpy(p, text.data(), text.size());
    text_size_ = static_cast<std::size_t>(p - texts_.data()) + text.size();
    if (!text.empty() || width != 1 || !run_style_default_) keep();
    if (first_not_plain_ == kNoCell && !(width == 1 && run_style_default_ && is_plain_text(text))) first_not_plain_ = i;
  }
  // add() for the most common cells: a stretch of cells of width 1 in one
  // style, each holding one ASCII character: `first_char`, then the
  // characters next() gives until it gives 0. Returns the number of cells.
  template <class Next>
  std::size_t add_chars(const CellStyle& style, bool style_may_differ, char first_char, Next next) {
    const std::size_t first = next_cell(style, style_may_differ, 1);
    if (first_not_plain_ == kNoCell && !run_style_default_) first_not_plain_ = first;
    const std::size_t room = cell_count_ - first;  // the stretch ends with the row
    char* p = text_room(2 * room);
    if (first) *p++ = '\0';
    *p++ = first_char;
    std::size_t count = 1;
    for (char c; count < room && (c = next()) != 0; ++count) {
      p[0] = '\0';
      p[1] = c;
      p += 2;
    }
    set_width_ones(first + 1, first + count);
    cells_ = first + count;
    run_length_ = static_cast<std::uint16_t>(run_length_ + count - 1);
    text_size_ = static_cast<std::size_t>(p - texts_.data());
    keep();
    return count;
  }
  // The row so far, without its tail of default blank cells.
  CompactRow finish();

 private:
  static constexpr std::size_t kNoCell = static_cast<std::size_t>(-1);

  // The text of a cell a plain row can hold: one ASCII character.
  static bool is_plain_text(std::string_view text) {
    return text.size() == 1 && static_cast<unsigned char>(text[0] - 1) < 0x7F;
  }
  // The plain form of the stored cells: every other byte of the texts.
  CompactRow finish_plain();
  // Counts the next cell into its run and sets its width; returns its index.
  std::size_t next_cell(const CellStyle& style, bool style_may_differ, std::uint8_t width) {
    const std::size_t i = cells_++;
    if (i == 0 || (style_may_differ && !(style == run_style_))) start_run(style);
    ++run_length_;
    std::uint8_t& bits = widths_.data()[i / 4];
    bits = static_cast<std::uint8_t>(bits | ((width & 3) << ((i % 4) * 2)));
    return i;
  }
  // Width 1 for cells [from, to), whose width bits are still clear.
  void set_width_ones(std::size_t from, std::size_t to) {
    std::uint8_t* w = widths_.data();
    for (; from < to && from % 4; ++from)
      w[from / 4] = static_cast<std::uint8_t>(w[from / 4] | (1u << ((from % 4) * 2)));
    if (const std::size_t whole = (to - std::min(from, to)) / 4) {
      std::memset(w + from / 4, 0x55, whole);
      from += 4 * whole;
    }
    for (; from < to; ++from) w[from / 4] = static_cast<std::uint8_t>(w[from / 4] | (1u << ((from % 4) * 2)));
  }
  // Closes the current run (cells_ already counts the new cell) and opens one.
  void start_run(const CellStyle& style);
  // Space for `n` more text bytes at texts_.data() + text_size_.
  char* text_room(std::size_t n) {
    if (text_size_ + n > texts_.size()) texts_.resize(2 * (text_size_ + n));
    return texts_.data() + text_size_;
  }
  // Everything up to the current cell is stored (it is not a default blank).
  void keep() {
    kept_cells_ = cells_;
    kept_run_bytes_ = runs_.size();
    kept_run_length_ = run_length_;
    kept_text_bytes_ = text_size_;
  }

  std::vector<std::uint8_t> runs_;
  std::vector<std::uint8_t> widths_;
  std::vector<char> texts_;  // its size is the room; text_size_ bytes are used
  std::size_t text_size_ = 0;
  CellStyle run_style_;
  bool run_style_default_ = true;
  std::uint16_t run_length_ = 0;
  std::size_t cells_ = 0;
  std::size_t cell_count_ = 0;
  bool wrapped_ = false;
  std::size_t written_cells_ = 0;
  // Sizes just after the last cell that is not a default blank.
  std::size_t kept_cells_ = 0;
  std::size_t kept_run_bytes_ = 0;
  std::uint16_t kept_run_length_ = 0;
  std::size_t kept_text_bytes_ = 0;
  // The first cell that a plain row cannot hold; the row is plain when it is
  // not stored.
  std::size_t first_not_plain_ = kNoCell;
};

}  // namespace pelorin::screen
