/*
 * Joins the cell texts left to right into one string, then cuts it to the length text::trim_end
 * leaves, so trailing blanks from unwritten cells drop out.
 */
#include "broker/screen/text_row.h"

#include "common/text.h"

namespace pelorin::screen {

std::string cells_to_text(const std::vector<TextCell>& cells) {
  std::string out;
  out.reserve(cells.size());
  for (const TextCell& cell : cells) {
    if (cell.width == 0) continue;
    if (cell.text.empty() || cell.text == "\t")
      out += ' ';
    else
      out += cell.text;
  }
  out.resize(text::trim_end(out).size());
  return out;
}

}  // namespace pelorin::screen
