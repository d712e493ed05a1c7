#include "broker/screen/text_row.h"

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
  std::size_t end = out.find_last_not_of(" \t\n\r\v\f");
  out.resize(end == std::string::npos ? 0 : end + 1);
  return out;
}

}  // namespace pelorin::screen
