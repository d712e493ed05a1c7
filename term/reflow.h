// Resizing the grids: the primary grid is reflowed (wrapped lines are joined
// and wrapped again at the new width), the alternate grid is cut or padded.
#pragma once

#include "term/grid.h"

namespace pelorin::term {

void resize_primary(Grid& grid, int columns, int lines);
void resize_alternate(Grid& grid, int columns, int lines);

// The cells of a row up to its last written one: a character (a space
// included) or the second column of a double-width character. The cells after
// it were never written or were erased; the reflow carries no more of a line's
// last row, and rewraps a line of one row only when this passes the new width.
// The cells from `end` on must be empty (row.size() when nothing is known).
int written_length(const Row& row, int end);

}  // namespace pelorin::term
