#include "broker/screen/compact_row.h"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace pelorin::screen {
namespace {

void put_count(std::uint8_t* run, std::uint16_t count) {
  run[10] = static_cast<std::uint8_t>(count);
  run[11] = static_cast<std::uint8_t>(count >> 8);
}

void put_style(std::uint8_t* p, const CellStyle& s, std::uint16_t count) {
  p[0] = s.fg_kind;
  std::memcpy(p + 1, s.fg_value.data(), 3);
  p[4] = s.bg_kind;
  std::memcpy(p + 5, s.bg_value.data(), 3);
  p[8] = static_cast<std::uint8_t>(s.flags);
  p[9] = static_cast<std::uint8_t>(s.flags >> 8);
  put_count(p, count);
}

CellStyle get_style(const std::uint8_t* p, std::uint16_t& count) {
  CellStyle s;
  s.fg_kind = p[0];
  std::memcpy(s.fg_value.data(), p + 1, 3);
  s.bg_kind = p[4];
  std::memcpy(s.bg_value.data(), p + 5, 3);
  s.flags = static_cast<std::uint16_t>(p[8] | (p[9] << 8));
  count = static_cast<std::uint16_t>(p[10] | (p[11] << 8));
  return s;
}

}  // namespace

void CompactRowWriter::begin(std::size_t cell_count, bool wrapped) {
  if (cell_count > std::numeric_limits<std::uint16_t>::max()) throw std::length_error("row too wide");
  runs_.clear();
  widths_.assign((cell_count + 3) / 4, 0);
  text_size_ = 0;
  if (texts_.size() < 2 * cell_count) texts_.resize(2 * cell_count);
  run_length_ = 0;
  cells_ = 0;
  cell_count_ = cell_count;
  wrapped_ = wrapped;
  kept_cells_ = kept_run_bytes_ = kept_text_bytes_ = 0;
  kept_run_length_ = 0;
  first_not_plain_ = kNoCell;
}

void CompactRowWriter::start_run(const CellStyle& style) {
  if (cells_ > 1) put_count(runs_.data() + runs_.size() - CompactRow::kRunBytes, run_length_);
  runs_.resize(runs_.size() + CompactRow::kRunBytes);
  put_style(runs_.data() + runs_.size() - CompactRow::kRunBytes, style, 0);
  run_style_ = style;
  run_style_default_ = style.is_default();
  run_length_ = 0;
}

CompactRow CompactRowWriter::finish_plain() {
  // Each stored cell's text is one byte, after a separator from the second cell
  // on: gathered in place into the first kept_cells_ bytes.
  char* texts = texts_.data();
  for (std::size_t i = 1; i < kept_cells_; ++i) texts[i] = texts[2 * i];
  return CompactRow::plain(cell_count_, wrapped_, std::string_view(texts, kept_cells_));
}

CompactRow CompactRowWriter::finish() {
  if (first_not_plain_ >= kept_cells_) return finish_plain();
  const std::size_t stored = kept_cells_;
  const std::size_t width_bytes = (stored + 3) / 4;
  if (kept_text_bytes_ > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("row text too long");
  CompactRow out;
  out.cell_count_ = static_cast<std::uint16_t>(cell_count_);
  out.stored_cells_ = static_cast<std::uint16_t>(stored);
  out.run_count_ = static_cast<std::uint16_t>(kept_run_bytes_ / CompactRow::kRunBytes);
  out.text_bytes_ = static_cast<std::uint32_t>(kept_text_bytes_);
  out.wrapped_ = wrapped_;
  const std::size_t total = kept_run_bytes_ + width_bytes + kept_text_bytes_;
  if (total == 0) return out;
  out.data_ = std::make_unique_for_overwrite<std::uint8_t[]>(total);
  std::uint8_t* p = out.data_.get();
  std::memcpy(p, runs_.data(), kept_run_bytes_);
  // The last stored run ends at the last stored cell.
  if (kept_run_bytes_) put_count(p + kept_run_bytes_ - CompactRow::kRunBytes, kept_run_length_);
  p += kept_run_bytes_;
  std::memcpy(p, widths_.data(), width_bytes);
  // Width bits of the dropped tail cells that share the last byte are cleared.
  if (stored % 4) p[width_bytes - 1] = static_cast<std::uint8_t>(p[width_bytes - 1] & ((1u << (2 * (stored % 4))) - 1));
  p += width_bytes;
  std::memcpy(p, texts_.data(), kept_text_bytes_);
  return out;
}

CompactRow CompactRow::plain(std::size_t cell_count, bool wrapped, std::string_view chars) {
  if (cell_count > std::numeric_limits<std::uint16_t>::max() || chars.size() > cell_count)
    throw std::length_error("row too wide");
  CompactRow out;
  out.cell_count_ = static_cast<std::uint16_t>(cell_count);
  out.stored_cells_ = static_cast<std::uint16_t>(chars.size());
  out.text_bytes_ = static_cast<std::uint32_t>(chars.size());
  out.wrapped_ = wrapped;
  out.plain_ = true;
  if (chars.empty()) return out;
  out.data_ = std::make_unique_for_overwrite<std::uint8_t[]>(chars.size());
  std::memcpy(out.data_.get(), chars.data(), chars.size());
  return out;
}

CompactRow CompactRow::encode(const TextRow& row) {
  CompactRowWriter writer;
  writer.begin(row.cells.size(), row.wrapped);
  for (const TextCell& cell : row.cells) writer.add(cell.style, true, cell.width, cell.text);
  return writer.finish();
}

bool operator==(const CompactRow& a, const CompactRow& b) {
  if (a.cell_count_ != b.cell_count_ || a.stored_cells_ != b.stored_cells_ || a.run_count_ != b.run_count_ ||
      a.text_bytes_ != b.text_bytes_ || a.wrapped_ != b.wrapped_ || a.plain_ != b.plain_)
    return false;
  const std::size_t n = a.heap_bytes();
  return n == 0 || std::memcmp(a.data_.get(), b.data_.get(), n) == 0;
}

void CompactRow::decode(TextRow& out) const {
  out.wrapped = wrapped_;
  out.cells.resize(cell_count_);
  std::size_t col = 0;
  if (plain_) {
    for (; col < stored_cells_; ++col) {
      TextCell& cell = out.cells[col];
      cell.text.assign(1, static_cast<char>(data_[col]));
      cell.style = CellStyle{};
      cell.blank = false;
      cell.width = 1;
    }
  } else {
    decode_runs(out);
    col = stored_cells_;
  }
  for (; col < cell_count_; ++col) {
    TextCell& cell = out.cells[col];
    cell.text.clear();
    cell.style = CellStyle{};
    cell.blank = true;
    cell.width = 1;
  }
}

void CompactRow::decode_runs(TextRow& out) const {
  const std::uint8_t* run_p = data_.get();
  const std::uint8_t* width_p = run_p + run_count_ * kRunBytes;
  const char* text_p = reinterpret_cast<const char*>(width_p + (stored_cells_ + 3) / 4);
  const char* text_end = text_p + text_bytes_;
  std::size_t col = 0;
  for (std::uint16_t r = 0; r < run_count_; ++r) {
    std::uint16_t count = 0;
    CellStyle style = get_style(run_p + r * kRunBytes, count);
    for (std::uint16_t k = 0; k < count && col < cell_count_; ++k, ++col) {
      TextCell& cell = out.cells[col];
      cell.style = style;
      cell.width = static_cast<std::uint8_t>((width_p[col / 4] >> ((col % 4) * 2)) & 3);
      if (text_p < text_end) {
        const void* nul = std::memchr(text_p, 0, static_cast<std::size_t>(text_end - text_p));
        const char* stop = nul ? static_cast<const char*>(nul) : text_end;
        cell.text.assign(text_p, stop);
        text_p = nul ? stop + 1 : text_end;
      } else {
        cell.text.clear();
      }
      cell.blank = cell.width == 1 && cell.text.empty();
    }
  }
}

void decode_compact_row(const CompactRow& row, TextRow& out) { row.decode(out); }

TextRow decode_compact_row(const CompactRow& row) {
  TextRow out;
  row.decode(out);
  return out;
}

std::size_t CompactRow::heap_bytes() const {
  if (plain_) return stored_cells_;
  return run_count_ * kRunBytes + (stored_cells_ + 3) / 4 + text_bytes_;
}

}  // namespace pelorin::screen
