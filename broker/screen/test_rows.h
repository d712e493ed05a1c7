// Building rows by hand for tests of the row encoders and the serializer.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "broker/screen/row.h"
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

inline Cell text_cell(std::string text, CellStyle style = {}, std::uint8_t width = 1) {
  return Cell{std::move(text), style, false, width};
}
inline Cell blank_cell(CellStyle style = {}) { return Cell{"", style, true, 1}; }
// A double-width character: its cell and the empty second column.
inline void add_wide(Row& row, std::string text, CellStyle style = {}) {
  row.cells.push_back(Cell{std::move(text), style, false, 2});
  row.cells.push_back(Cell{"", style, false, 0});
}
inline Cell leading_spacer(CellStyle style = {}) { return Cell{"", style, false, 1}; }

// A row of `cols` cells: the characters of `text` from column 0 (blank cells
// before the last character carry " ", as a grid read gives them), then blanks.
inline Row ascii_row(const std::string& text, std::size_t cols, bool wrapped = false, CellStyle style = {}) {
  Row row;
  row.wrapped = wrapped;
  for (std::size_t c = 0; c < cols; ++c) {
    if (c < text.size() && text[c] != ' ')
      row.cells.push_back(text_cell(std::string(1, text[c]), style));
    else
      row.cells.push_back(Cell{(c < text.size() || wrapped) ? " " : "", {}, true, 1});
  }
  return row;
}

class VectorRows : public RowSource {
 public:
  explicit VectorRows(std::vector<Row> rows) : rows_(std::move(rows)) {}
  void fetch(std::size_t i, Row& out) override { out = rows_.at(i); }
  std::size_t size() const { return rows_.size(); }

 private:
  std::vector<Row> rows_;
};

// serialize_rows over the given rows on a client of `screen_rows` rows.
inline std::string serialize(std::vector<Row> rows, std::size_t screen_rows, std::size_t cols, std::size_t cursor_line,
                             std::size_t cursor_col, CellStyle pen = {}) {
  VectorRows source(std::move(rows));
  SerializerState state(screen_rows, cols);
  return serialize_rows(state, source.size(), source, cursor_line, cursor_col, pen);
}

}  // namespace pelorin::screen::testing
