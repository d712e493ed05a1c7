// One history row in compact form: merged style runs, NUL-separated texts and two
// bits of width per cell, with the row's trailing default blank cells left out.
// Everything lives in one allocation so that thousands of rows stay small.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "broker/screen/row.h"

namespace pelorin::screen {

class CompactRow {
 public:
  // Encodes a row as read from a grid.
  static CompactRow encode(const Row& row);

  // See decode_compact_row.
  void decode(Row& out) const;

  std::uint16_t cell_count() const { return cell_count_; }
  bool wrapped() const { return wrapped_; }
  // Heap bytes held by this row (its one allocation).
  std::size_t heap_bytes() const;

 private:
  // Layout of data_: run_count_ runs of run_bytes each, then ceil(stored/4) width
  // bytes, then text_bytes_ bytes of texts.
  static constexpr std::size_t run_bytes = 12;

  std::unique_ptr<std::uint8_t[]> data_;
  std::uint32_t text_bytes_ = 0;
  std::uint16_t run_count_ = 0;
  std::uint16_t stored_cells_ = 0;
  std::uint16_t cell_count_ = 0;
  bool wrapped_ = false;
};

// Rebuilds the row: stored cells, then default blank cells up to the stored width.
// The first form reuses `out`'s storage.
void decode_compact_row(const CompactRow& row, Row& out);
Row decode_compact_row(const CompactRow& row);

}  // namespace pelorin::screen
