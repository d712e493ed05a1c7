// Select-graphic-rendition arithmetic: the fewest parameters that turn one cell
// style into another, and their escape sequence.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "broker/screen/screen.h"

namespace pelorin::screen {

struct SgrParams {
  std::array<std::uint8_t, 24> values{};
  std::uint8_t count = 0;

  bool empty() const { return count == 0; }
  void push(std::uint8_t v) { values[count++] = v; }
};

// Parameters that change a terminal drawing with `old_style` to `new_style`;
// empty when they are equal.
SgrParams sgr_diff(const CellStyle& new_style, const CellStyle& old_style);

// Appends ESC [ p1;p2;... m.
void append_sgr(std::string& out, const SgrParams& params);

// ESC [ p1;p2;... m as a text.
std::string format_sgr(const SgrParams& params);

// Appends ESC [ n <letter>, n in decimal.
void append_csi(std::string& out, std::uint64_t n, char letter);

}  // namespace pelorin::screen
