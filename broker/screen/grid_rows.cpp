#include "broker/screen/grid_rows.h"

#include <cstddef>

namespace pelorin::screen {
namespace {

void set_colour(const term::Color& c, std::uint8_t& kind, std::array<std::uint8_t, 3>& value) {
  switch (c.kind) {
    case term::Color::Indexed:
      kind = colour_indexed;
      value = {c.index(), 0, 0};
      break;
    case term::Color::Rgb:
      kind = colour_direct;
      value = {c.r, c.g, c.b};
      break;
    default:
      kind = colour_default;
      value = {0, 0, 0};
      break;
  }
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

constexpr std::uint16_t visible_on_blank = style_inverse | style_underline | style_strikeout;

}  // namespace

CellStyle cell_style(const term::Cell& cell) {
  CellStyle s;
  set_colour(cell.style.fg, s.fg_kind, s.fg_value);
  set_colour(cell.style.bg, s.bg_kind, s.bg_value);
  const term::Style& st = cell.style;
  std::uint16_t f = 0;
  if (st.has(term::attr::kInverse)) f |= style_inverse;
  if (st.has(term::attr::kBold)) f |= style_bold;
  if (st.underline() != term::Underline::None || cell.hyperlink()) f |= style_underline;
  if (st.has(term::attr::kHidden)) f |= style_hidden;
  if (st.has(term::attr::kItalic)) f |= style_italic;
  if (st.has(term::attr::kDim)) f |= style_dim;
  if (st.has(term::attr::kStrikethrough)) f |= style_strikeout;
  s.flags = f;
  return s;
}

void read_row(const term::Grid& grid, int line, Row& out) {
  const term::Row& src = grid.row(line);
  const int n = src.size();
  out.cells.resize(static_cast<std::size_t>(n));
  int last_text = -1;
  for (int col = 0; col < n; ++col) {
    const term::Cell& tc = src[col];
    Cell& cell = out.cells[static_cast<std::size_t>(col)];
    cell.style = cell_style(tc);
    cell.text.clear();
    cell.blank = false;
    if (tc.wide_spacer()) {
      cell.width = 0;
      continue;
    }
    cell.width = 1;
    if (tc.leading_spacer()) continue;
    bool plain = !tc.has_combining() && !tc.hyperlink();
    bool space = tc.ch == 0 || tc.ch == U' ' || tc.ch == U'\t';
    if (plain && space && !(cell.style.flags & visible_on_blank)) {
      cell.blank = true;
      continue;
    }
    append_utf8(cell.text, (tc.ch == 0 || tc.ch == U'\t') ? U' ' : tc.ch);
    if (tc.has_combining())
      for (char32_t cp : src.combining(col)) append_utf8(cell.text, cp);
    if (tc.wide()) cell.width = 2;
    last_text = col;
  }
  out.wrapped = src.wrapped();
  const int fill_to = out.wrapped ? n : last_text;
  for (int col = 0; col < fill_to; ++col) {
    Cell& cell = out.cells[static_cast<std::size_t>(col)];
    if (cell.blank) cell.text.assign(1, ' ');
  }
}

Row read_row(const term::Grid& grid, int line) {
  Row row;
  read_row(grid, line, row);
  return row;
}

}  // namespace pelorin::screen
