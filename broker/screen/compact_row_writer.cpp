/*
 * Turns the scratch state built by CompactRowWriter's inline add and add_chars into a CompactRow.
 * begin must run before each row's first cell and resets that state. start_run closes a run and
 * opens the next when the style changes. finish keeps only the prefix up to the last cell that
 * keep() recorded, copying it into one allocation or handing it to CompactRow::plain.
 */
#include "broker/screen/compact_row_writer.h"

#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

namespace pelorin::screen {

void CompactRowWriter::begin(std::size_t cell_count, bool wrapped, std::size_t written_cells) {
  if (cell_count > std::numeric_limits<std::uint16_t>::max() || written_cells > cell_count)
    throw std::length_error("row too wide");
  runs_.clear();
  // The width bytes start at zero because next_cell only ORs bits in.
  widths_.assign((cell_count + 3) / 4, 0);
  text_size_ = 0;
  // Two bytes per cell (a character and its separator) covers a row of one-character cells without
  // growing.
  if (texts_.size() < 2 * cell_count) texts_.resize(2 * cell_count);
  run_length_ = 0;
  cells_ = 0;
  cell_count_ = cell_count;
  wrapped_ = wrapped;
  written_cells_ = written_cells;
  kept_cells_ = kept_run_bytes_ = kept_text_bytes_ = 0;
  kept_run_length_ = 0;
  first_not_plain_ = kNoCell;
}

void CompactRowWriter::start_run(const CellStyle& style) {
  // cells_ already counts the cell that opens the new run, so a value above 1 means a previous run
  // exists whose count must be written now.
  if (cells_ > 1) CompactRow::put_count(runs_.data() + runs_.size() - CompactRow::kRunBytes, run_length_);
  runs_.resize(runs_.size() + CompactRow::kRunBytes);
  // The count is left at 0; the last run's count is written only by finish.
  CompactRow::put_style(runs_.data() + runs_.size() - CompactRow::kRunBytes, style, 0);
  run_style_ = style;
  run_style_default_ = style.is_default();
  run_length_ = 0;
}

CompactRow CompactRowWriter::finish_plain() {
  // Each stored cell's text is one byte, after a separator from the second cell
  // on: gathered in place into the first kept_cells_ bytes.
  char* texts = texts_.data();
  // Cell i's character sits at byte 2i, after its separator, so "a\0b\0c" becomes "abc". Each read
  // is ahead of every write, so the move in place is safe.
  for (std::size_t i = 1; i < kept_cells_; ++i) texts[i] = texts[2 * i];
  return CompactRow::plain(cell_count_, wrapped_, written_cells_, std::string_view(texts, kept_cells_));
}

CompactRow CompactRowWriter::finish() {
  // The first non-plain cell may lie in the dropped tail, since a default blank has empty text;
  // that does not stop the row from being plain. A row with no kept cells also takes the plain
  // way.
  if (first_not_plain_ >= kept_cells_) return finish_plain();
  const std::size_t stored = kept_cells_;
  const std::size_t width_bytes = (stored + 3) / 4;
  if (kept_text_bytes_ > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("row text too long");
  CompactRow out;
  out.cell_count_ = static_cast<std::uint16_t>(cell_count_);
  out.written_cells_ = static_cast<std::uint16_t>(written_cells_);
  out.stored_cells_ = static_cast<std::uint16_t>(stored);
  // Runs opened after the last kept cell fall outside kept_run_bytes_ and are dropped.
  out.run_count_ = static_cast<std::uint16_t>(kept_run_bytes_ / CompactRow::kRunBytes);
  out.text_bytes_ = static_cast<std::uint32_t>(kept_text_bytes_);
  out.wrapped_ = wrapped_;
  const std::size_t total = kept_run_bytes_ + width_bytes + kept_text_bytes_;
  if (total == 0) return out;
  out.data_ = std::make_unique_for_overwrite<std::uint8_t[]>(total);
  std::uint8_t* p = out.data_.get();
  std::memcpy(p, runs_.data(), kept_run_bytes_);
  // The last stored run ends at the last stored cell.
  if (kept_run_bytes_) CompactRow::put_count(p + kept_run_bytes_ - CompactRow::kRunBytes, kept_run_length_);
  p += kept_run_bytes_;
  std::memcpy(p, widths_.data(), width_bytes);
  // Width bits of the dropped tail cells that share the last byte are cleared.
  if (stored % 4) p[width_bytes - 1] = static_cast<std::uint8_t>(p[width_bytes - 1] & ((1u << (2 * (stored % 4))) - 1));
  p += width_bytes;
  std::memcpy(p, texts_.data(), kept_text_bytes_);
  return out;
}

}  // namespace pelorin::screen
