// A screen row as the screen model reads it out: one Cell per column plus the
// row's wrapped flag.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "broker/screen/screen.h"

namespace pelorin::screen {

struct Cell {
  // The character and its zero-width combining characters; empty for blank cells,
  // for the second column of a double-width character and for a leading spacer.
  std::string text;
  CellStyle style;
  bool blank = true;       // shows nothing but its background
  std::uint8_t width = 1;  // 0: second column of a double-width character; 1; 2: double-width
};

struct Row {
  std::vector<Cell> cells;
  bool wrapped = false;  // the line continues in the next row (wrapped at the right margin)
};

// A row as plain text: texts of the cells that are not second columns, an empty
// cell or a lone tab giving one space, trailing white space removed.
std::string cells_to_text(const std::vector<Cell>& cells);

}  // namespace pelorin::screen
