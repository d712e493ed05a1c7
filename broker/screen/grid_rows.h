// Reading emulator grid rows and cell styles into the screen model's form.
#pragma once

#include "broker/screen/compact_row.h"
#include "broker/screen/compact_row_writer.h"
#include "broker/screen/text_row.h"
#include "term/grid.h"

namespace pelorin::screen {

// Colours and attributes of an emulator cell (also of a cursor's template cell,
// which gives the pen of the next printed character).
CellStyle cell_style(const term::Cell& cell);

// One line of a grid (negative lines are history) as cells. Reuses `out`'s storage.
void read_row(const term::Grid& grid, int line, TextRow& out);
TextRow read_row(const term::Grid& grid, int line);

// The same row as CompactRow::encode(read_row(grid, line)) gives, encoded straight
// from the grid: the fast path for rows moving into the compact history.
CompactRow compact_grid_row(const term::Grid& grid, int line, CompactRowWriter& writer);

// A row in the emulator's form again, as far as the screen model keeps it: a
// link is an underline, a blank before the written cells a space, and an
// empty cell of a wrapped row (whose blanks carry a space) a leading spacer.
// read_row of the result gives `row`.
term::Row grid_row(const TextRow& row);

}  // namespace pelorin::screen
