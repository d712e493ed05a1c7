#include "term/width.h"

#include <array>
#include <cstdint>

#include <utf8proc.h>

namespace pelorin::term {
namespace {

// Widths of the Basic Multilingual Plane, looked up once: printing then costs
// one table read instead of a search through utf8proc's property tables.
struct BmpWidths {
  std::array<std::uint8_t, 0x10000> width{};
  BmpWidths() {
    for (std::uint32_t cp = 0; cp < 0x10000; ++cp) width[cp] = static_cast<std::uint8_t>(lookup(cp));
  }
  static int lookup(char32_t cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) return 1;  // surrogates never arrive decoded; keep them printable
    const int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
    if (w == 0) {
      // utf8proc gives 0 to controls and unassigned or private characters as
      // well; only combining marks, format characters and the like are
      // zero-width in a terminal, the rest take one column.
      const auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
      if (cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_ME || cat == UTF8PROC_CATEGORY_CF) return 0;
      return 1;
    }
    return w > 2 ? 2 : w;
  }
};

const BmpWidths& bmp() {
  static const BmpWidths kTable;
  return kTable;
}

}  // namespace

const unsigned char* bmp_widths() { return bmp().width.data(); }

int char_width(char32_t cp) {
  if (cp < 0x10000) return bmp().width[cp];
  if (cp > 0x10FFFF) return 1;
  return BmpWidths::lookup(cp);
}

}  // namespace pelorin::term
