// Display width of a character in terminal columns, from utf8proc's tables.
#pragma once

namespace pelorin::term {

// 0 for zero-width (combining, joiners, variation selectors), 2 for wide
// (East Asian wide and fullwidth, emoji presentation), else 1.
int char_width(char32_t cp);

// Widths of U+0000..U+FFFF, one byte each, for lookups in tight loops.
const unsigned char* bmp_widths();

inline int char_width_fast(const unsigned char* bmp, char32_t cp) {
  return cp < 0x10000 ? bmp[cp] : char_width(cp);
}

}  // namespace pelorin::term
