#include "helpers/ocr/reading_order.h"

#include <gtest/gtest.h>

namespace pelorin::ocr {
namespace {

Piece piece(std::string text, double x, double y, double h = 0.1, double w = 0.2) {
  return {{x, y, w, h}, std::move(text)};
}

std::vector<std::string> texts(const std::vector<Piece>& pieces) {
  std::vector<std::string> out;
  for (const auto& p : pieces) out.push_back(p.text);
  return out;
}

std::vector<std::string> read_all(std::vector<Piece> pieces) {
  sort_reading_order(pieces);
  return join_lines(pieces);
}

TEST(ReadingOrder, Cases) {
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"nothing", {}, {}},
      {"two words of one line, right one found first", {piece("world", 0.5, 0.8), piece("hello", 0.1, 0.8)},
       {"hello world"}},
      {"lower line found first", {piece("second", 0.1, 0.2), piece("first", 0.1, 0.8)}, {"first", "second"}},
      // Middles 0.125 apart with heights 0.25 (exact in binary): exactly half the height, one line.
      {"half a height apart joins", {piece("b", 0.5, 0.375, 0.25), piece("a", 0.1, 0.5, 0.25)}, {"a b"}},
      {"just over half a height apart splits", {piece("b", 0.1, 0.37, 0.25), piece("a", 0.5, 0.5, 0.25)},
       {"a", "b"}},
      // Middles 0.1 apart: within half the larger height, not within half the smaller.
      {"smaller height decides", {piece("big", 0.1, 0.1, 0.4), piece("small", 0.5, 0.35, 0.1)}, {"small", "big"}},
      // Each piece 0.04 lower than the one before: neighbours join, ends are 0.12 apart.
      {"slanted row joins into one line",
       {piece("d", 0.7, 0.68), piece("c", 0.5, 0.72), piece("b", 0.3, 0.76), piece("a", 0.1, 0.8)},
       {"a b c d"}},
      {"three lines with two words each",
       {piece("f", 0.5, 0.1), piece("c", 0.1, 0.5), piece("b", 0.5, 0.9), piece("e", 0.1, 0.1), piece("a", 0.1, 0.9),
        piece("d", 0.5, 0.5)},
       {"a b", "c d", "e f"}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_all(c.pieces), c.lines) << c.name;
}

TEST(ReadingOrder, EqualPiecesKeepTheirOrder) {
  std::vector<Piece> pieces = {piece("one", 0.1, 0.5), piece("two", 0.1, 0.5), piece("three", 0.1, 0.5)};
  sort_reading_order(pieces);
  EXPECT_EQ(texts(pieces), (std::vector<std::string>{"one", "two", "three"}));
}

TEST(ReadingOrder, DriftingRelationStillGivesAnOrderOfAllPieces) {
  // a~b and b~c are on one line, a and c are not: the relation is not
  // transitive. The sort must keep every piece and end.
  std::vector<Piece> pieces = {piece("c", 0.1, 0.68), piece("a", 0.5, 0.8), piece("b", 0.3, 0.74)};
  for (int i = 0; i < 40; ++i) pieces.push_back(piece("x" + std::to_string(i), (i % 7) / 10.0, (i % 5) / 10.0));
  sort_reading_order(pieces);
  EXPECT_EQ(pieces.size(), 43u);
  EXPECT_EQ(texts(pieces)[0], "a");
}

}  // namespace
}  // namespace pelorin::ocr
