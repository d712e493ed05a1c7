// Resizing the grids: the primary grid is reflowed (wrapped lines are joined
// and wrapped again at the new width), the alternate grid is cut or padded.
#pragma once

#include "term/grid.h"

namespace pelorin::term {

void resize_primary(Grid& grid, int columns, int lines);
void resize_alternate(Grid& grid, int columns, int lines);

}  // namespace pelorin::term
