// A screen row as the screen model reads it out for the repaint: one TextCell
// (UTF-8 text, resolved style, width) per column plus the row's wrapped flag.
// Not the emulator's packed term::Cell and term::Row, which these are read from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "broker/screen/screen.h"

namespace pelorin::screen {

// Attributes that draw on a blank cell too: a blank in them shows, unlike one
// that shows only its background.
inline constexpr std::uint16_t kStylesShownOnBlank = style_inverse | style_underline | style_strikeout;
inline bool shows_on_blank(const CellStyle& style) { return (style.flags & kStylesShownOnBlank) != 0; }

struct TextCell {
  // The character and its zero-width combining characters; empty for blank cells,
  // for the second column of a double-width character and for a leading spacer.
  std::string text;
  CellStyle style;
  bool blank = true;       // shows nothing but its background
  std::uint8_t width = 1;  // 0: second column of a double-width character; 1; 2: double-width
};

struct TextRow {
  std::vector<TextCell> cells;
  bool wrapped = false;  // the line continues in the next row (wrapped at the right margin)
  // Cells up to the last one the program wrote a character into, a space
  // included (term::written_length). The cells after it were never written or
  // were erased, whatever their colour: a reflow of the line leaves them out.
  std::size_t written_cells = 0;
};

// A row as plain text: texts of the cells that are not second columns, an empty
// cell or a lone tab giving one space, trailing white space removed.
std::string cells_to_text(const std::vector<TextCell>& cells);

}  // namespace pelorin::screen
