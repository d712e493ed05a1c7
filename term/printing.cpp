// Printing: the parser's loop, the print paths and the pen (SGR). One
// translation unit, so that the print paths and the cell-write primitive
// inline into the parser's loop.
#include <algorithm>
#include <cstddef>
#include <string_view>
#include <type_traits>

#include "term/terminal_state.h"
#include "term/width.h"

namespace pelorin::term {
namespace {

// DEC special graphics for 0x60..0x7E.
constexpr char32_t kDecGraphics[31] = {
    0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0, 0x00B1, 0x2424, 0x240B, 0x2518,
    0x2510, 0x250C, 0x2514, 0x253C, 0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C, 0x2524,
    0x2534, 0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7};

char32_t translate(Charset set, char32_t c) {
  switch (set) {
    case Charset::dec_special_graphics:
      return (c >= 0x60 && c <= 0x7E) ? kDecGraphics[c - 0x60] : c;
    case Charset::british:
      return c == '#' ? 0x00A3 : c;
    case Charset::ascii:
      break;
  }
  return c;
}

// The translation of the ASCII character set: none.
struct AsciiAsIs {
  char32_t operator()(unsigned char c) const { return c; }
};

// Moves the cursor past written cells that end before column `end`; at the
// right margin it stays on the last column with a wrap pending.
inline void advance(Cursor& cu, int end, int cols) {
  if (end >= cols) {
    cu.col = cols - 1;
    cu.pending_wrap = true;
  } else {
    cu.col = end;
  }
}

}  // namespace

// ---------------------------------------------------------------- printing

// The parser's loop is instantiated here, beside the print paths it inlines.
void Terminal::feed(std::string_view bytes) {
  state_->parser.feed(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), *state_);
}

// How place() finds the cursor's row. A run of text keeps the row while no
// wrap or scroll intervenes, so that it looks it up once, and where it last
// wrote in it; a single character looks it up afresh.
struct Terminal::State::RowCache {
  Row* row = nullptr;
  int line = -1;
  int written_end = -1;  // column after the cells this run wrote last in `row`

  Row& get(Grid& g, int l) {
    if (l != line) {
      row = &g.row(l);
      line = l;
      written_end = -1;
    }
    return *row;
  }
  void forget() { line = -1; }
  bool left_written(int col) const { return written_end == col; }
  void wrote(int end) { written_end = end; }
};

struct Terminal::State::FreshRow {
  Row& get(Grid& g, int l) { return g.row(l); }
  void forget() {}
  bool left_written(int) const { return false; }
  void wrote(int) {}
};

// Readies the cursor for a character of width w when the plain case does not
// hold: takes a pending wrap (or drops it with autowrap off), moves a
// double-width character that does not fit at the margin on to the next line,
// and makes room in insert mode. False when the character is dropped.
bool Terminal::State::make_room(int w) {
  Grid& g = grid();
  Cursor& cu = g.cursor();
  if (cu.pending_wrap) {
    if (modes.autowrap) {
      wrap_to_next_line();
    } else {
      cu.pending_wrap = false;
    }
  }
  if (w == 2 && cu.col == cols - 1) {
    // Dropped with autowrap off, and on a screen too narrow to hold it (as the web terminal).
    if (!modes.autowrap || cols < 2) return false;
    // Else it leaves a leading spacer drawn with the pen and moves on.
    const PenFields pen{cu.template_cell};
    write_cells<1>(g.row(cu.line), cu.col, cols, cols, pen, false, [&](Cell* cell) {
      pen.draw_broken(cell);
      cell->flags = cell_flag::kLeadingSpacer;
    });
    wrap_to_next_line();
  }
  if (modes.insert) insert_cells(w, broken_cell());
  return true;
}

// One character of width kWidth (1 or 2) at the cursor.
template <int kWidth, class Pen, class Rows>
[[gnu::always_inline]] inline void Terminal::State::place(Grid& g, Cursor& cu, const Pen& pen, char32_t c,
                                                          Rows& rows) {
  if (cu.pending_wrap || modes.insert || cu.col + kWidth > cols) [[unlikely]] {
    rows.forget();  // wrapping may scroll
    if (!make_room(kWidth)) return;
  }
  const int col = cu.col;
  const int end = col + kWidth;
  Row& row = rows.get(g, cu.line);
  write_cells<kWidth>(row, col, end, cols, pen, rows.left_written(col), [&](Cell* cells) {
    if constexpr (kWidth == 2) {
      pen.draw(cells, c, cell_flag::kWide);
      pen.draw(cells + 1, 0, cell_flag::kWideSpacer);
    } else {
      pen.draw(cells, c, 0);
    }
  });
  rows.wrote(end);
  advance(cu, end, cols);
}

// Narrow characters (printable ASCII through the invoked character set):
// written a row's worth at a time.
template <class Translate>
[[gnu::always_inline]] inline void Terminal::State::print_narrow(const unsigned char* p, std::size_t n,
                                                                 Translate translate) {
  Grid& g = grid();
  Cursor& cu = g.cursor();
  const PenWords pen(cu.template_cell);
  while (n > 0) {
    if (cu.pending_wrap || modes.insert) make_room(1);
    const int col = cu.col;
    // Insert mode makes room for one character at a time.
    const int k =
        modes.insert ? 1 : static_cast<int>(std::min<std::size_t>(n, static_cast<std::size_t>(cols - col)));
    write_cells(g.row(cu.line), col, col + k, cols, pen, false, [&](Cell* cells) {
      if constexpr (std::is_same_v<Translate, AsciiAsIs>) {
        pen.draw_ascii(cells, p, k);
      } else {
        for (int i = 0; i < k; ++i) pen.draw(cells + i, translate(p[i]), 0);
      }
    });
    last_char = translate(p[k - 1]);
    p += k;
    n -= static_cast<std::size_t>(k);
    advance(cu, col + k, cols);
  }
  can_repeat = true;
}

void Terminal::State::print_ascii(const unsigned char* p, std::size_t n) {
  const Charset set = charsets.g[charsets.gl & 3];
  if (n == 1) {
    // One character between cursor moves, as full-screen programs write.
    const char32_t c = translate(set, p[0]);
    Grid& g = grid();
    Cursor& cu = g.cursor();
    FreshRow row;
    place<1>(g, cu, PenFields{cu.template_cell}, c, row);
    last_char = c;
    can_repeat = true;
  } else if (set == Charset::ascii) {
    print_narrow(p, n, AsciiAsIs{});
  } else {
    print_narrow(p, n, [set](unsigned char c) { return translate(set, c); });
  }
}

void Terminal::State::print_run(const char32_t* run, std::size_t n) {
  const Charset set = charsets.g[charsets.gl & 3];
  const unsigned char* widths = bmp_widths();
  Grid& g = grid();
  Cursor& cu = g.cursor();
  const PenWords pen(cu.template_cell);
  RowCache rows;
  for (std::size_t i = 0; i < n; ++i) {
    char32_t c = run[i];
    if (c < 0x7F && set != Charset::ascii) c = translate(set, c);
    const int w = char_width_fast(widths, c);
    if (w == 0) {
      combine(c);
      continue;
    }
    if (w == 2) {
      place<2>(g, cu, pen, c, rows);
    } else {
      place<1>(g, cu, pen, c, rows);
    }
    last_char = c;
    can_repeat = true;
  }
}

void Terminal::State::print(char32_t c) {
  if (c < 0x7F) c = translate(charsets.g[charsets.gl & 3], c);
  const int w = char_width(c);
  if (w == 0) {
    combine(c);
    return;
  }
  put_char(c, w);
  last_char = c;
  can_repeat = true;
}

void Terminal::State::put_char(char32_t c, int w) {
  Grid& g = grid();
  Cursor& cu = g.cursor();
  const PenFields pen{cu.template_cell};
  FreshRow row;
  if (w == 2) {
    place<2>(g, cu, pen, c, row);
  } else {
    place<1>(g, cu, pen, c, row);
  }
}

void Terminal::State::combine(char32_t c) {
  // A zero-width character joins the character before the cursor; with
  // nothing printed before it on this line it is dropped.
  Cursor& cu = cur();
  if (!can_repeat) return;
  int col = cu.pending_wrap ? cu.col : cu.col - 1;
  if (col < 0) return;
  Row& row = grid().row(cu.line);
  if (row[col].wide_spacer() && col > 0) --col;
  if (row[col].empty()) return;
  row.add_combining(col, c);
}

void Terminal::State::wrap_to_next_line() {
  Cursor& cu = cur();
  index();
  grid().set_continued(cu.line, true);
  cu.col = 0;
  cu.pending_wrap = false;
}

// ---------------------------------------------------------------- the pen (SGR)

namespace {

// Reads an extended colour (38/48/58) starting at parameter i; returns the
// index of its last parameter. `ok` is false when the colour is malformed.
int read_extended_colour(const Sequence& s, int i, Colour& out, bool& ok) {
  ok = false;
  const bool colon = i + 1 < s.count && s.sub[i + 1];
  if (colon) {
    int end = i + 1;
    while (end < s.count && s.sub[end]) ++end;  // sub-parameters i+1..end-1
    const int n = end - (i + 1);
    const int kind = s.value[i + 1];
    if (kind == 5 && n >= 2) {
      const int v = s.value[i + 2];
      if (v >= 0 && v <= 255) {
        out = Colour::indexed(static_cast<std::uint8_t>(v));
        ok = true;
      }
    } else if (kind == 2 && n >= 2) {
      // 38:2:colourspace:r:g:b; missing values count as 0 (as the web terminal,
      // which also reads 38:2:r:g:b this way, taking r as the colour space).
      auto sub = [&](int k) { return k < end ? std::max(0, s.value[k]) : 0; };
      const int r = sub(i + 3), g = sub(i + 4), b = sub(i + 5);
      if (r <= 255 && g <= 255 && b <= 255) {
        out = Colour::rgb(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b));
        ok = true;
      }
    }
    return end - 1;
  }
  if (i + 1 >= s.count) return i;
  const int kind = s.value[i + 1];
  if (kind == 5) {
    if (i + 2 >= s.count) return s.count - 1;
    const int v = s.value[i + 2];
    if (v >= 0 && v <= 255) {
      out = Colour::indexed(static_cast<std::uint8_t>(v));
      ok = true;
    }
    return i + 2;
  }
  if (kind == 2) {
    if (i + 4 >= s.count) return s.count - 1;
    const int r = std::max(0, s.value[i + 2]), g = std::max(0, s.value[i + 3]), b = std::max(0, s.value[i + 4]);
    if (r <= 255 && g <= 255 && b <= 255) {
      out = Colour::rgb(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b));
      ok = true;
    }
    return i + 4;
  }
  return i + 1;
}

}  // namespace

void Terminal::State::apply_sgr(const Sequence& s) {
  // Changed on a copy and stored whole, so that the printing that follows
  // reads the pen as it was written.
  Style st = pen().style;
  if (s.count == 0) {
    pen().style = Style{};
    return;
  }
  for (int i = 0; i < s.count; ++i) {
    if (s.sub[i]) continue;  // stray sub-parameters of a code that takes none
    const int p = std::max(0, s.value[i]);
    switch (p) {
      case 30: case 31: case 32: case 33: case 34: case 35: case 36: case 37:
        st.fg = Colour::indexed(static_cast<std::uint8_t>(p - 30));
        break;
      case 40: case 41: case 42: case 43: case 44: case 45: case 46: case 47:
        st.bg = Colour::indexed(static_cast<std::uint8_t>(p - 40));
        break;
      case 0: st = Style{}; break;
      case 1: st.attrs |= attr::kBold; break;
      case 2: st.attrs |= attr::kDim; break;
      case 3: st.attrs |= attr::kItalic; break;
      case 4: {
        Underline u = Underline::single;
        if (i + 1 < s.count && s.sub[i + 1]) {
          const int v = std::max(0, s.value[i + 1]);
          u = v <= 5 ? static_cast<Underline>(v) : Underline::single;
        }
        st.set_underline(u);
        break;
      }
      case 5:
      case 6: st.attrs |= attr::kBlink; break;
      case 7: st.attrs |= attr::kInverse; break;
      case 8: st.attrs |= attr::kHidden; break;
      case 9: st.attrs |= attr::kStrikethrough; break;
      case 21:
        st.set_underline(Underline::doubled);
        break;
      case 22: st.attrs &= static_cast<std::uint16_t>(~(attr::kBold | attr::kDim)); break;
      case 23: st.attrs &= static_cast<std::uint16_t>(~attr::kItalic); break;
      case 24:
        st.set_underline(Underline::none);
        break;
      case 25: st.attrs &= static_cast<std::uint16_t>(~attr::kBlink); break;
      case 27: st.attrs &= static_cast<std::uint16_t>(~attr::kInverse); break;
      case 28: st.attrs &= static_cast<std::uint16_t>(~attr::kHidden); break;
      case 29: st.attrs &= static_cast<std::uint16_t>(~attr::kStrikethrough); break;
      case 38:
      case 48:
      case 58: {
        Colour c;
        bool ok = false;
        i = read_extended_colour(s, i, c, ok);
        if (ok && p == 38) st.fg = c;
        if (ok && p == 48) st.bg = c;
        break;  // 58: underline colour is not kept
      }
      case 39:
        st.fg = Colour{};
        break;
      case 49:
        st.bg = Colour{};
        break;
      case 53: st.attrs |= attr::kOverline; break;
      case 55: st.attrs &= static_cast<std::uint16_t>(~attr::kOverline); break;
      default:
        if (p >= 90 && p <= 97)
          st.fg = Colour::indexed(static_cast<std::uint8_t>(p - 90 + 8));
        else if (p >= 100 && p <= 107)
          st.bg = Colour::indexed(static_cast<std::uint8_t>(p - 100 + 8));
        break;
    }
  }
  pen().style = st;
}

}  // namespace pelorin::term
