// Cells, colours and drawing attributes of the terminal grids.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pelorin::term {

// A foreground or background colour: the terminal's default, one of the 256
// palette entries (0..15 are the named standard and bright colours), or a
// direct 24-bit colour.
struct Colour {
  enum Kind : std::uint8_t { kDefault = 0, kIndexed = 1, kRgb = 2 };
  std::uint8_t kind = kDefault;
  std::uint8_t r = 0;  // the palette index for kIndexed
  std::uint8_t g = 0;
  std::uint8_t b = 0;

  static constexpr Colour indexed(std::uint8_t i) { return {kIndexed, i, 0, 0}; }
  static constexpr Colour rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {kRgb, r, g, b}; }
  constexpr std::uint8_t index() const { return r; }
  friend constexpr bool operator==(const Colour&, const Colour&) = default;
};

// Underline variants (SGR 4, 4:0..4:5, 21).
enum class Underline : std::uint8_t { none = 0, single, doubled, curly, dotted, dashed };

// Drawing attribute bits of Style::attrs.
namespace attr {
constexpr std::uint16_t kBold = 0x0001;
constexpr std::uint16_t kDim = 0x0002;
constexpr std::uint16_t kItalic = 0x0004;
constexpr std::uint16_t kUnderlineMask = 0x0038;  // an Underline value shifted by kUnderlineShift
constexpr int kUnderlineShift = 3;
constexpr std::uint16_t kBlink = 0x0040;
constexpr std::uint16_t kInverse = 0x0080;
constexpr std::uint16_t kHidden = 0x0100;
constexpr std::uint16_t kStrikethrough = 0x0200;
constexpr std::uint16_t kOverline = 0x0400;
}  // namespace attr

// Colours and attributes of a cell, and the pen that draws new cells.
struct Style {
  Colour fg;
  Colour bg;
  std::uint16_t attrs = 0;

  constexpr bool has(std::uint16_t bits) const { return (attrs & bits) != 0; }
  constexpr Underline underline() const {
    return static_cast<Underline>((attrs & attr::kUnderlineMask) >> attr::kUnderlineShift);
  }
  constexpr void set_underline(Underline u) {
    attrs = static_cast<std::uint16_t>((attrs & ~attr::kUnderlineMask) |
                                       (static_cast<unsigned>(u) << attr::kUnderlineShift));
  }
  constexpr bool is_default() const { return fg.kind == Colour::kDefault && bg.kind == Colour::kDefault && attrs == 0; }
  friend constexpr bool operator==(const Style&, const Style&) = default;
};

// Flag bits of Cell::flags.
namespace cell_flag {
constexpr std::uint8_t kWide = 0x01;           // first column of a double-width character
constexpr std::uint8_t kWideSpacer = 0x02;     // second column of a double-width character (no text)
constexpr std::uint8_t kLeadingSpacer = 0x04;  // last column left empty because a double-width character moved on
constexpr std::uint8_t kCombining = 0x08;      // zero-width characters follow ch (Row::combining)
constexpr std::uint8_t kHyperlink = 0x10;      // written while an OSC 8 hyperlink was open
}  // namespace cell_flag

// One grid cell: 16 bytes. ch == 0 marks a cell that was never written or was
// erased (it shows only its background).
struct Cell {
  char32_t ch = 0;
  Style style;
  std::uint8_t flags = 0;

  constexpr bool empty() const { return ch == 0; }
  constexpr bool wide() const { return (flags & cell_flag::kWide) != 0; }
  constexpr bool wide_spacer() const { return (flags & cell_flag::kWideSpacer) != 0; }
  constexpr bool leading_spacer() const { return (flags & cell_flag::kLeadingSpacer) != 0; }
  constexpr bool has_combining() const { return (flags & cell_flag::kCombining) != 0; }
  constexpr bool hyperlink() const { return (flags & cell_flag::kHyperlink) != 0; }
  friend constexpr bool operator==(const Cell&, const Cell&) = default;
};
static_assert(sizeof(Cell) == 16);

// Sets n cells to `fill` (fast for the blank default cell).
void fill_cells(Cell* cells, std::size_t n, Cell fill);

}  // namespace pelorin::term
