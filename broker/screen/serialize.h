// The row serializer of the repaint text: writes rows as text, attribute changes
// and relative cursor movements for a client terminal that starts reset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "broker/screen/text_row.h"

namespace pelorin::screen {

// Supplies the rows 0..N-1 of the range being serialized, in order.
class RowSource {
 public:
  virtual ~RowSource() = default;
  // Fills `out` with row i (reusing its storage). May throw.
  virtual void fetch(std::size_t i, TextRow& out) = 0;
};

struct Position {
  std::size_t row = 0;
  std::size_t col = 0;
};

// What the serializer knows about the client; one fresh state per serialize_rows call.
struct SerializerState {
  SerializerState(std::size_t screen_rows, std::size_t screen_cols) : screen_rows(screen_rows), cols(screen_cols) {}

  CellStyle current;     // the style the client draws with
  CellStyle erase;       // its background shows in cells not yet written
  std::size_t blank_run = 0;
  bool previous_wrapped = false;
  Position last_text;    // just after the last written text or attribute change
  Position cursor;       // the client's cursor after the output so far
  Position style_position;
  std::size_t screen_rows;
  std::size_t cols;
};

// The cell a client prints again so that its cursor waits to wrap at the end
// of `row`: the last cell, or the double-width character ending there, at
// column `col`; a blank as a space in its style. A cursor move stops on the last
// column; only printing into it makes a terminal wait. Nothing unless the row
// is `cols` cells wide.
struct WaitCell {
  std::size_t col = 0;
  std::string text;
  CellStyle style;
};
std::optional<WaitCell> wait_cell_of(const TextRow& row, std::size_t cols);

// Serializes rows 0..n-1 from `source`, then moves the client's cursor to
// (cursor_line, cursor_col) (cursor_col may equal the column count: waiting to
// wrap) and sets the pen.
std::string serialize_rows(SerializerState& state, std::size_t n, RowSource& source, std::size_t cursor_line,
                           std::size_t cursor_col, const CellStyle& pen);

}  // namespace pelorin::screen
