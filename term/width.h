// Display width of a character in terminal columns, from utf8proc's tables.
#pragma once

namespace pelorin::term {

// 0 for zero-width (combining, joiners, variation selectors), 2 for wide
// (East Asian wide and fullwidth, emoji presentation), else 1.
int char_width(char32_t cp);

}  // namespace pelorin::term
