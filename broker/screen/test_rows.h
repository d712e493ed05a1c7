// Building rows by hand for tests of the row encoders and the serializer.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "broker/screen/text_row.h"
#include "broker/screen/serialize.h"

namespace pelorin::screen::testing {

inline CellStyle bg(std::uint8_t index) {
  CellStyle s;
  s.bg_kind = colour_indexed;
  s.bg_value = {index, 0, 0};
  return s;
}

inline CellStyle fg(std::uint8_t index) {
  CellStyle s;
  s.fg_kind = colour_indexed;
  s.fg_value = {index, 0, 0};
  return s;
}

inline TextCell text_cell(std::string text, CellStyle style = {}, std::uint8_t width = 1) {
  return TextCell{std::move(text), style, false, width};
}
inline TextCell blank_cell(CellStyle style = {}) { return TextCell{"", style, true, 1}; }
// A double-width character: its cell and the empty second column.
inline void add_wide(TextRow& row, std::string text, CellStyle style = {}) {
  row.cells.push_back(TextCell{std::move(text), style, false, 2});
  row.cells.push_back(TextCell{"", style, false, 0});
}
inline TextCell leading_spacer(CellStyle style = {}) { return TextCell{"", style, false, 1}; }

// A row of `cols` cells: the characters of `text` from column 0 (blank cells
// before the last character carry " ", as a grid read gives them), then blanks.
inline TextRow ascii_row(const std::string& text, std::size_t cols, bool wrapped = false, CellStyle style = {}) {
  TextRow row;
  row.wrapped = wrapped;
  for (std::size_t c = 0; c < cols; ++c) {
    if (c < text.size() && text[c] != ' ')
      row.cells.push_back(text_cell(std::string(1, text[c]), style));
    else
      row.cells.push_back(TextCell{(c < text.size() || wrapped) ? " " : "", {}, true, 1});
  }
  return row;
}

class VectorRows : public RowSource {
 public:
  explicit VectorRows(std::vector<TextRow> rows) : rows_(std::move(rows)) {}
  void fetch(std::size_t i, TextRow& out) override { out = rows_.at(i); }
  std::size_t size() const { return rows_.size(); }

 private:
  std::vector<TextRow> rows_;
};

// serialize_rows over the given rows on a client of `screen_rows` rows.
inline std::string serialize(std::vector<TextRow> rows, std::size_t screen_rows, std::size_t cols, std::size_t cursor_line,
                             std::size_t cursor_col, CellStyle pen = {}) {
  VectorRows source(std::move(rows));
  SerializerState state(screen_rows, cols);
  return serialize_rows(state, source.size(), source, cursor_line, cursor_col, pen);
}

}  // namespace pelorin::screen::testing
