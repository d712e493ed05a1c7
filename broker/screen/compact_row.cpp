/*
 * Packs, unpacks and refits the single buffer of a CompactRow. encode feeds every cell of a
 * TextRow to a CompactRowWriter, which picks the plain or the full form, while plain builds the
 * plain form directly. decode and decode_runs rebuild a TextRow by walking three parts in step:
 * the run headers, the two-bit width table and the NUL-separated texts. cut_or_padded walks the
 * same parts to feed the kept cells back through a writer. put_style, put_count and get_style fix
 * the 12-byte run layout that the writer also uses.
 */
#include "broker/screen/compact_row.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "broker/screen/compact_row_writer.h"

namespace pelorin::screen {

// The count sits little-endian in bytes 10 and 11: a count of 300 is stored as 0x2C, then 0x01.
void CompactRow::put_count(std::uint8_t* run, std::uint16_t count) {
  run[10] = static_cast<std::uint8_t>(count);
  run[11] = static_cast<std::uint8_t>(count >> 8);
}

// Bytes 0 to 3 hold the foreground's kind and value, bytes 4 to 7 the background's, and bytes 8
// and 9 the flags, little-endian.
void CompactRow::put_style(std::uint8_t* run, const CellStyle& style, std::uint16_t count) {
  run[0] = style.fg_kind;
  std::memcpy(run + 1, style.fg_value.data(), 3);
  run[4] = style.bg_kind;
  std::memcpy(run + 5, style.bg_value.data(), 3);
  run[8] = static_cast<std::uint8_t>(style.flags);
  run[9] = static_cast<std::uint8_t>(style.flags >> 8);
  put_count(run, count);
}

// Reads the layout that put_style wrote and hands back the run's cell count through `count`.
CellStyle CompactRow::get_style(const std::uint8_t* run, std::uint16_t& count) {
  CellStyle style;
  style.fg_kind = run[0];
  std::memcpy(style.fg_value.data(), run + 1, 3);
  style.bg_kind = run[4];
  std::memcpy(style.bg_value.data(), run + 5, 3);
  style.flags = static_cast<std::uint16_t>(run[8] | (run[9] << 8));
  count = static_cast<std::uint16_t>(run[10] | (run[11] << 8));
  return style;
}

CompactRow CompactRow::plain(std::size_t cell_count, bool wrapped, std::size_t written_cells, std::string_view chars) {
  // Rejects widths that the 16-bit counts cannot hold, and chars or written cells that go past the
  // row.
  if (cell_count > std::numeric_limits<std::uint16_t>::max() || chars.size() > cell_count || written_cells > cell_count)
    throw std::length_error("row too wide");
  CompactRow out;
  out.cell_count_ = static_cast<std::uint16_t>(cell_count);
  out.written_cells_ = static_cast<std::uint16_t>(written_cells);
  out.stored_cells_ = static_cast<std::uint16_t>(chars.size());
  out.text_bytes_ = static_cast<std::uint32_t>(chars.size());
  out.wrapped_ = wrapped;
  out.plain_ = true;
  // An all-blank row allocates nothing; data_ stays null and heap_bytes() is 0.
  if (chars.empty()) return out;
  out.data_ = std::make_unique_for_overwrite<std::uint8_t[]>(chars.size());
  std::memcpy(out.data_.get(), chars.data(), chars.size());
  return out;
}

CompactRow CompactRow::encode(const TextRow& row) {
  CompactRowWriter writer;
  // A TextRow's written_cells may exceed its cells, but the writer's begin throws above
  // cell_count, so it is clamped first.
  writer.begin(row.cells.size(), row.wrapped, std::min(row.written_cells, row.cells.size()));
  for (const TextCell& cell : row.cells) writer.add(cell.style, true, cell.width, cell.text);
  return writer.finish();
}

CompactRow CompactRow::cut_or_padded(std::size_t cols, CompactRowWriter& writer) const {
  // Both counts are clamped to the new width; cells past `kept` are rebuilt as padding below.
  std::size_t written = std::min<std::size_t>(written_cells_, cols);
  std::size_t kept = std::min<std::size_t>(stored_cells_, cols);
  if (plain_) {
    std::string chars(std::string_view(reinterpret_cast<const char*>(data_.get()), kept));
    // A wrapped row's blanks carry a space, so new cells become stored spaces; otherwise new cells
    // stay an unstored default-blank tail.
    if (wrapped_) chars.resize(cols, ' ');
    return plain(cols, wrapped_, written, chars);
  }
  // The kept cells go to the writer as they are stored, without decoding.
  const std::uint8_t* run_p = data_.get();
  // The widths follow the runs and the texts follow the widths, as laid out by
  // CompactRowWriter::finish.
  const std::uint8_t* width_p = run_p + run_count_ * kRunBytes;
  const char* text_p = reinterpret_cast<const char*>(width_p + (stored_cells_ + 3) / 4);
  const char* const text_end = text_p + text_bytes_;
  // Two bits per cell, four cells a byte: cell 5 is bits 2 and 3 of byte 1.
  auto width_of = [width_p](std::size_t col) {
    return static_cast<std::uint8_t>((width_p[col / 4] >> ((col % 4) * 2)) & 3);
  };
  // Example: with cols 10 and 12 stored cells, a width-2 cell at 9 loses its spacer at 10, so it
  // is dropped and the padding loop turns it into a blank.
  if (kept == cols && kept > 0 && width_of(kept - 1) == 2) {
    --kept;
    written = std::min(written, kept);
  }
  writer.begin(cols, wrapped_, written);
  std::size_t col = 0;
  for (std::uint16_t r = 0; r < run_count_ && col < kept; ++r) {
    std::uint16_t count = 0;
    const CellStyle style = get_style(run_p + r * kRunBytes, count);
    // col < kept stops partway through a run when the row is cut.
    for (std::uint16_t k = 0; k < count && col < kept; ++k, ++col) {
      std::string_view text;
      // Each text after the first is preceded by a NUL. For an empty styled cell followed by "b",
      // the bytes "\0b" give "" and then "b". Once text_p reaches text_end, the remaining cells
      // read as empty.
      if (text_p < text_end) {
        const void* nul = std::memchr(text_p, 0, static_cast<std::size_t>(text_end - text_p));
        const char* stop = nul ? static_cast<const char*>(nul) : text_end;
        text = std::string_view(text_p, static_cast<std::size_t>(stop - text_p));
        text_p = nul ? stop + 1 : text_end;
      }
      // Only a run's first cell can change style, so the writer skips the comparison for the
      // others.
      writer.add(style, k == 0, width_of(col), text);
    }
  }
  // New cells only: a stored cell without text in a wrapped row is the
  // leading spacer of a double-width character, not a blank.
  const std::string_view pad = wrapped_ ? " " : "";
  // The padded cells, including a cut wide character's cell, are added in the default style.
  for (; col < cols; ++col) writer.add(CellStyle{}, true, 1, pad);
  return writer.finish();
}

bool operator==(const CompactRow& a, const CompactRow& b) {
  if (a.cell_count_ != b.cell_count_ || a.stored_cells_ != b.stored_cells_ || a.run_count_ != b.run_count_ ||
      a.text_bytes_ != b.text_bytes_ || a.wrapped_ != b.wrapped_ || a.plain_ != b.plain_ ||
      a.written_cells_ != b.written_cells_)
    return false;
  // Equal headers mean equal buffer sizes, and two empty rows may both hold a null data_, so
  // memcmp is skipped then.
  const std::size_t n = a.heap_bytes();
  return n == 0 || std::memcmp(a.data_.get(), b.data_.get(), n) == 0;
}

// `out` is resized rather than rebuilt, so a caller reusing it keeps its cells' string storage.
void CompactRow::decode(TextRow& out) const {
  out.wrapped = wrapped_;
  out.written_cells = written_cells_;
  out.cells.resize(cell_count_);
  std::size_t col = 0;
  // A plain row's bytes are its characters, one per cell, with no runs or width bits.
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
  // Cells past the stored ones are the default-blank tail that encoding left out.
  for (; col < cell_count_; ++col) {
    TextCell& cell = out.cells[col];
    cell.text.clear();
    cell.style = CellStyle{};
    cell.blank = true;
    cell.width = 1;
  }
}

// The run counts sum to stored_cells_, because the writer stored the last run's length as of the
// last kept cell.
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
      // Same indexing as cut_or_padded's width_of: column 6 is bits 4 and 5 of byte 1.
      cell.width = static_cast<std::uint8_t>((width_p[col / 4] >> ((col % 4) * 2)) & 3);
      // The same NUL-separated walk as in cut_or_padded, so trailing empty texts need no bytes.
      if (text_p < text_end) {
        const void* nul = std::memchr(text_p, 0, static_cast<std::size_t>(text_end - text_p));
        const char* stop = nul ? static_cast<const char*>(nul) : text_end;
        cell.text.assign(text_p, stop);
        text_p = nul ? stop + 1 : text_end;
      } else {
        cell.text.clear();
      }
      // A width-1 cell with no text is a blank; a wide cell's spacer (width 0) is not.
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

// Matches what finish or plain allocated. For example, 2 runs, 5 stored cells and 7 text bytes
// give 24 + 2 + 7 = 33.
std::size_t CompactRow::heap_bytes() const {
  if (plain_) return stored_cells_;
  return run_count_ * kRunBytes + (stored_cells_ + 3) / 4 + text_bytes_;
}

}  // namespace pelorin::screen
