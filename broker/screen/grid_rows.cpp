#include "broker/screen/grid_rows.h"

#include <cstddef>
#include <cstring>

#include "common/utf8.h"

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

constexpr std::uint16_t visible_on_blank = style_inverse | style_underline | style_strikeout;

// A cell that shows only its background: an unwritten cell, a space or a tab
// with no zero-width characters, no link and no style that draws on blanks.
bool shows_nothing(const term::Cell& tc, const CellStyle& style) {
  const bool plain = !tc.has_combining() && !tc.hyperlink();
  const bool space = tc.ch == 0 || tc.ch == U' ' || tc.ch == U'\t';
  return plain && space && !(style.flags & visible_on_blank);
}

// A cell that carries text in the screen model's form (not a spacer, not blank).
bool carries_text(const term::Cell& tc, const CellStyle& style) {
  return !tc.wide_spacer() && !tc.leading_spacer() && !shows_nothing(tc, style);
}

// A cell never written since it was cleared to the default: a default blank,
// whatever its colour values hold.
bool is_untouched(const term::Cell& tc) { return tc.ch == 0 && tc.flags == 0 && tc.style.is_default(); }

// Whether two cells have the same colours, attributes and link state. Compared
// as bytes (Style has no padding), so colour values a kind ignores may make two
// equal looks differ; callers only lose a shortcut then.
static_assert(sizeof(term::Style) == 10);
bool same_look(const term::Cell& a, const term::Cell& b) {
  return std::memcmp(&a.style, &b.style, sizeof(term::Style)) == 0 &&
         ((a.flags ^ b.flags) & term::cell_flag::kHyperlink) == 0;
}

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

void read_row(const term::Grid& grid, int line, TextRow& out) {
  const term::Row& src = grid.row(line);
  const int n = src.size();
  out.cells.resize(static_cast<std::size_t>(n));
  int last_text = -1;
  for (int col = 0; col < n; ++col) {
    const term::Cell& tc = src[col];
    TextCell& cell = out.cells[static_cast<std::size_t>(col)];
    cell.style = cell_style(tc);
    cell.text.clear();
    cell.blank = false;
    if (tc.wide_spacer()) {
      cell.width = 0;
      continue;
    }
    cell.width = 1;
    if (tc.leading_spacer()) continue;
    if (shows_nothing(tc, cell.style)) {
      cell.blank = true;
      continue;
    }
    utf8::append(cell.text, (tc.ch == 0 || tc.ch == U'\t') ? U' ' : tc.ch);
    if (tc.has_combining())
      for (char32_t cp : src.combining(col)) utf8::append(cell.text, cp);
    if (tc.wide()) cell.width = 2;
    last_text = col;
  }
  out.wrapped = src.wrapped();
  const int fill_to = out.wrapped ? n : last_text;
  for (int col = 0; col < fill_to; ++col) {
    TextCell& cell = out.cells[static_cast<std::size_t>(col)];
    if (cell.blank) cell.text.assign(1, ' ');
  }
}

TextRow read_row(const term::Grid& grid, int line) {
  TextRow row;
  read_row(grid, line, row);
  return row;
}

CompactRow compact_grid_row(const term::Grid& grid, int line, CompactRowWriter& writer) {
  const term::Row& src = grid.row(line);
  const int n = src.size();
  // Untouched cells at the end of a row that is not wrapped are default blanks,
  // which the compact row leaves out anyway.
  int end = n;
  if (!src.wrapped())
    while (end > 0 && is_untouched(src[end - 1])) --end;
  // Blank cells before the last text cell (before the end of a wrapped row) carry
  // one space, as read_row gives them.
  int fill_to = n;
  if (!src.wrapped()) {
    fill_to = -1;
    for (int col = end - 1; col >= 0; --col) {
      if (carries_text(src[col], cell_style(src[col]))) {
        fill_to = col;
        break;
      }
    }
  }
  writer.begin(static_cast<std::size_t>(n), src.wrapped());
  CellStyle style;
  const term::Cell* previous = nullptr;
  std::string text;
  for (int col = 0; col < end; ++col) {
    const term::Cell& tc = src[col];
    // Neighbouring cells mostly share a style: convert it only when it changes.
    const bool changed = !previous || !same_look(tc, *previous);
    if (changed) style = cell_style(tc);
    previous = &tc;
    if (tc.flags == 0 && tc.ch > U' ' && tc.ch < 0x80) {
      writer.add_char(style, changed, static_cast<char>(tc.ch));  // the common case
    } else if (tc.wide_spacer()) {
      writer.add(style, changed, 0, {});
    } else if (tc.leading_spacer()) {
      writer.add(style, changed, 1, {});
    } else if (shows_nothing(tc, style)) {
      writer.add(style, changed, 1, col < fill_to ? std::string_view(" ") : std::string_view());
    } else {
      text.clear();
      utf8::append(text, (tc.ch == 0 || tc.ch == U'\t') ? U' ' : tc.ch);
      if (tc.has_combining())
        for (char32_t cp : src.combining(col)) utf8::append(text, cp);
      writer.add(style, changed, tc.wide() ? 2 : 1, text);
    }
  }
  return writer.finish();
}

}  // namespace pelorin::screen
