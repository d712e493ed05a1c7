#include "broker/screen/compact_row.h"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace pelorin::screen {
namespace {

bool is_default_blank(const Cell& cell) {
  return cell.text.empty() && cell.width == 1 && cell.style.is_default();
}

void put_style(std::uint8_t* p, const CellStyle& s, std::uint16_t count) {
  p[0] = s.fg_kind;
  std::memcpy(p + 1, s.fg_value.data(), 3);
  p[4] = s.bg_kind;
  std::memcpy(p + 5, s.bg_value.data(), 3);
  p[8] = static_cast<std::uint8_t>(s.flags);
  p[9] = static_cast<std::uint8_t>(s.flags >> 8);
  p[10] = static_cast<std::uint8_t>(count);
  p[11] = static_cast<std::uint8_t>(count >> 8);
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

CompactRow CompactRow::encode(const Row& row) {
  const auto& cells = row.cells;
  if (cells.size() > std::numeric_limits<std::uint16_t>::max()) throw std::length_error("row too wide");
  std::size_t stored = cells.size();
  while (stored > 0 && is_default_blank(cells[stored - 1])) --stored;

  // First pass: sizes.
  std::size_t runs = 0, text_bytes = 0;
  for (std::size_t i = 0; i < stored; ++i) {
    if (i == 0 || !(cells[i].style == cells[i - 1].style)) ++runs;
    text_bytes += cells[i].text.size() + (i ? 1 : 0);
  }
  std::size_t width_bytes = (stored + 3) / 4;
  if (text_bytes > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("row text too long");

  CompactRow out;
  out.cell_count_ = static_cast<std::uint16_t>(cells.size());
  out.stored_cells_ = static_cast<std::uint16_t>(stored);
  out.run_count_ = static_cast<std::uint16_t>(runs);
  out.text_bytes_ = static_cast<std::uint32_t>(text_bytes);
  out.wrapped_ = row.wrapped;
  std::size_t total = runs * run_bytes + width_bytes + text_bytes;
  if (total == 0) return out;
  out.data_ = std::make_unique_for_overwrite<std::uint8_t[]>(total);
  std::uint8_t* run_p = out.data_.get();
  std::uint8_t* width_p = run_p + runs * run_bytes;
  std::uint8_t* text_p = width_p + width_bytes;
  std::memset(width_p, 0, width_bytes);

  std::uint16_t run_count = 0;
  const CellStyle* run_style = nullptr;
  for (std::size_t i = 0; i < stored; ++i) {
    const Cell& cell = cells[i];
    if (run_style && cell.style == *run_style) {
      ++run_count;
    } else {
      if (run_style) {
        put_style(run_p, *run_style, run_count);
        run_p += run_bytes;
      }
      run_style = &cell.style;
      run_count = 1;
    }
    width_p[i / 4] = static_cast<std::uint8_t>(width_p[i / 4] | ((cell.width & 3) << ((i % 4) * 2)));
    if (i) *text_p++ = 0;
    std::memcpy(text_p, cell.text.data(), cell.text.size());
    text_p += cell.text.size();
  }
  if (run_style) put_style(run_p, *run_style, run_count);
  return out;
}

void CompactRow::decode(Row& out) const {
  out.wrapped = wrapped_;
  out.cells.resize(cell_count_);
  const std::uint8_t* run_p = data_.get();
  const std::uint8_t* width_p = run_p + run_count_ * run_bytes;
  const char* text_p = reinterpret_cast<const char*>(width_p + (stored_cells_ + 3) / 4);
  const char* text_end = text_p + text_bytes_;
  std::size_t col = 0;
  for (std::uint16_t r = 0; r < run_count_; ++r) {
    std::uint16_t count = 0;
    CellStyle style = get_style(run_p + r * run_bytes, count);
    for (std::uint16_t k = 0; k < count && col < cell_count_; ++k, ++col) {
      Cell& cell = out.cells[col];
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
  for (; col < cell_count_; ++col) {
    Cell& cell = out.cells[col];
    cell.text.clear();
    cell.style = CellStyle{};
    cell.blank = true;
    cell.width = 1;
  }
}

void decode_compact_row(const CompactRow& row, Row& out) { row.decode(out); }

Row decode_compact_row(const CompactRow& row) {
  Row out;
  row.decode(out);
  return out;
}

std::size_t CompactRow::heap_bytes() const {
  return run_count_ * run_bytes + (stored_cells_ + 3) / 4 + text_bytes_;
}

}  // namespace pelorin::screen
