// One history row in compact form: merged style runs, NUL-separated texts and two
// bits of width per cell, with the row's trailing default blank cells left out.
// A plain row (every stored cell one ASCII character of width 1 in the default
// style, as most lines of a log are) keeps only its characters, one byte a cell.
// Everything lives in one allocation so that thousands of rows stay small.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "broker/screen/text_row.h"

namespace pelorin::screen {

class CompactRowWriter;

class CompactRow {
 public:
  // Encodes a row as read from a grid (with a CompactRowWriter).
  static CompactRow encode(const TextRow& row);
  // A plain row of `cell_count` cells (at most 65,535) whose first cells hold
  // `chars`, one ASCII character (1 to 0x7F) a cell; the rest are default blanks.
  // `written_cells` as TextRow's (at most `cell_count`).
  static CompactRow plain(std::size_t cell_count, bool wrapped, std::size_t written_cells, std::string_view chars);

  // See decode_compact_row.
  void decode(TextRow& out) const;
  // The row cut or padded to `cols` cells (at least 1), as the emulator fits a
  // row of its cursor's line to a new width: new cells are default blanks (in
  // a wrapped row carrying a space, as read from the grid), and a double-width
  // character cut in half becomes one. `writer`'s storage is reused from row
  // to row.
  CompactRow cut_or_padded(std::size_t cols, CompactRowWriter& writer) const;

  std::uint16_t cell_count() const { return cell_count_; }
  // Cells kept in storage: the row's cells up to its last one that is not a
  // default blank (the rest decode as default blanks).
  std::uint16_t stored_cells() const { return stored_cells_; }
  bool wrapped() const { return wrapped_; }
  // See TextRow::written_cells; it may pass stored_cells() (spaces written in
  // the default style are stored as default blanks).
  std::uint16_t written_cells() const { return written_cells_; }
  // Heap bytes held by this row (its one allocation).
  std::size_t heap_bytes() const;

 private:
  friend class CompactRowWriter;
  friend bool operator==(const CompactRow& a, const CompactRow& b);

  // Decodes the stored cells of a row that is not plain.
  void decode_runs(TextRow& out) const;

  // A run of kRunBytes at `run`: its style, then its cell count (written by
  // CompactRowWriter, read by decode_runs).
  static void put_style(std::uint8_t* run, const CellStyle& style, std::uint16_t count);
  static void put_count(std::uint8_t* run, std::uint16_t count);
  static CellStyle get_style(const std::uint8_t* run, std::uint16_t& count);

  // Layout of data_: run_count_ runs of kRunBytes each, then ceil(stored/4) width
  // bytes, then text_bytes_ bytes of texts. A plain row holds no runs and no
  // width bytes, and its texts are its stored cells' characters without
  // separators (text_bytes_ == stored_cells_).
  static constexpr std::size_t kRunBytes = 12;

  std::unique_ptr<std::uint8_t[]> data_;
  std::uint32_t text_bytes_ = 0;
  std::uint16_t run_count_ = 0;
  std::uint16_t stored_cells_ = 0;
  std::uint16_t cell_count_ = 0;
  std::uint16_t written_cells_ = 0;
  bool wrapped_ = false;
  bool plain_ = false;
};

// Same cells, widths, styles, texts and written cells, stored alike.
bool operator==(const CompactRow& a, const CompactRow& b);

// Rebuilds the row: stored cells, then default blank cells up to the stored width.
// The first form reuses `out`'s storage.
void decode_compact_row(const CompactRow& row, TextRow& out);
TextRow decode_compact_row(const CompactRow& row);

}  // namespace pelorin::screen
