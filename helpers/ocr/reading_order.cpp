#include "helpers/ocr/reading_order.h"

#include <algorithm>
#include <cmath>

namespace pelorin::ocr {
namespace {

bool sameLine(double midA, double heightA, double midB, double heightB) {
  return std::abs(midA - midB) <= 0.5 * std::min(heightA, heightB);
}

}  // namespace

bool readBefore(const Box& a, const Box& b) {
  if (!sameLine(a.midY(), a.height, b.midY(), b.height)) return a.midY() > b.midY();
  return a.x < b.x;
}

void sortReadingOrder(std::vector<Piece>& pieces) {
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    std::size_t j = i;
    while (j > 0 && readBefore(pieces[i].box, pieces[j - 1].box)) --j;
    if (j != i) std::rotate(pieces.begin() + static_cast<std::ptrdiff_t>(j),
                            pieces.begin() + static_cast<std::ptrdiff_t>(i),
                            pieces.begin() + static_cast<std::ptrdiff_t>(i) + 1);
  }
}

std::vector<std::string> joinLines(const std::vector<Piece>& pieces) {
  std::vector<std::string> lines;
  bool havePrevious = false;
  double lastY = 0, lastH = 0;
  for (const Piece& piece : pieces) {
    if (havePrevious && !lines.empty() && sameLine(lastY, lastH, piece.box.midY(), piece.box.height)) {
      lines.back() += ' ';
      lines.back() += piece.text;
    } else {
      lines.push_back(piece.text);
    }
    havePrevious = true;
    lastY = piece.box.midY();
    lastH = piece.box.height;
  }
  return lines;
}

}  // namespace pelorin::ocr
