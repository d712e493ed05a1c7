#include "helpers/ocr/reading_order.h"

#include <algorithm>
#include <cmath>

namespace pelorin::ocr {
namespace {

bool same_line(double mid_a, double height_a, double mid_b, double height_b) {
  return std::abs(mid_a - mid_b) <= 0.5 * std::min(height_a, height_b);
}

}  // namespace

bool read_before(const Box& a, const Box& b) {
  if (!same_line(a.mid_y(), a.height, b.mid_y(), b.height)) return a.mid_y() > b.mid_y();
  return a.x < b.x;
}

void sort_reading_order(std::vector<Piece>& pieces) {
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    std::size_t j = i;
    while (j > 0 && read_before(pieces[i].box, pieces[j - 1].box)) --j;
    if (j != i) std::rotate(pieces.begin() + static_cast<std::ptrdiff_t>(j),
                            pieces.begin() + static_cast<std::ptrdiff_t>(i),
                            pieces.begin() + static_cast<std::ptrdiff_t>(i) + 1);
  }
}

std::vector<std::string> join_lines(const std::vector<Piece>& pieces) {
  std::vector<std::string> lines;
  bool have_previous = false;
  double last_y = 0, last_h = 0;
  for (const Piece& piece : pieces) {
    if (have_previous && !lines.empty() && same_line(last_y, last_h, piece.box.mid_y(), piece.box.height)) {
      lines.back() += ' ';
      lines.back() += piece.text;
    } else {
      lines.push_back(piece.text);
    }
    have_previous = true;
    last_y = piece.box.mid_y();
    last_h = piece.box.height;
  }
  return lines;
}

}  // namespace pelorin::ocr
