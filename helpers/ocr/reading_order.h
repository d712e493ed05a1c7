// Reading order and line joining of recognised text pieces.
//
// Boxes are in normalised image coordinates (0 to 1) with the origin at the
// bottom left: a larger middle y lies higher in the picture.
#pragma once

#include <string>
#include <vector>

namespace pelorin::ocr {

struct Box {
  double x = 0, y = 0, width = 0, height = 0;
  double mid_y() const { return y + height / 2; }
};

struct Piece {
  Box box;
  std::string text;
};

// True when a is read before b: on different lines (middles more than half the
// smaller height apart) the higher one first, on one line the left one first.
// This relation is not transitive when a line drifts.
bool read_before(const Box& a, const Box& b);

// Stable sort by read_before. Insertion sort: each piece moves in front of the
// pieces before it only while it is read before them, which is well defined
// for any relation (std::stable_sort needs a strict weak ordering).
void sort_reading_order(std::vector<Piece>& pieces);

// Joins pieces in the given order into lines: a piece whose middle lies within
// half the smaller height of the previous piece's middle continues its line,
// after one space.
std::vector<std::string> join_lines(const std::vector<Piece>& pieces);

}  // namespace pelorin::ocr
