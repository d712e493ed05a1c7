#include "broker/screen/grid_rows.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/utf8.h"
#include "term/reflow.h"

namespace pelorin::screen {
namespace {

void set_colour(const term::Colour& c, std::uint8_t& kind, std::array<std::uint8_t, 3>& value) {
  switch (c.kind) {
    case term::Colour::kIndexed:
      kind = colour_indexed;
      value = {c.index(), 0, 0};
      break;
    case term::Colour::kRgb:
      kind = colour_direct;
      value = {c.r, c.g, c.b};
      break;
    default:
      kind = colour_default;
      value = {0, 0, 0};
      break;
  }
}

// Widest row taken by plain_grid_row, whose characters are gathered on the stack.
constexpr int kMaxPlainRowCells = 4096;

// A cell that shows only its background: an unwritten cell, a space or a tab
// with no zero-width characters, no link and no style that draws on blanks.
bool shows_nothing(const term::Cell& tc, const CellStyle& style) {
  const bool plain = !tc.has_combining() && !tc.hyperlink();
  const bool space = tc.ch == 0 || tc.ch == U' ' || tc.ch == U'\t';
  return plain && space && !shows_on_blank(style);
}

// A cell that carries text in the screen model's form (not a spacer, not blank).
// Its style matters only for a blank, so it is converted only then.
bool carries_text(const term::Cell& tc) {
  if (tc.wide_spacer() || tc.leading_spacer()) return false;
  const bool space = tc.ch == 0 || tc.ch == U' ' || tc.ch == U'\t';
  return !space || !shows_nothing(tc, cell_style(tc));
}

// A cell never written since it was cleared to the default: a default blank,
// whatever its colour values hold. Read as two words: the character and the
// foreground's kind, then the background's kind, the attributes and the flags.
static_assert(offsetof(term::Cell, ch) == 0 && offsetof(term::Cell, style) == 4 && offsetof(term::Style, fg) == 0 &&
                  offsetof(term::Style, bg) == 4 && offsetof(term::Style, attrs) == 8 &&
                  offsetof(term::Cell, flags) == 14 && offsetof(term::Colour, kind) == 0 && sizeof(term::Cell) == 16,
              "cell layout read by is_untouched and same_look");
bool is_untouched(const term::Cell& tc) {
  std::uint64_t low, high;
  std::memcpy(&low, &tc, 8);
  std::memcpy(&high, reinterpret_cast<const char*>(&tc) + 8, 8);
  return (low & 0x000000FF'FFFFFFFFull) == 0 && (high & 0x00FFFFFF'000000FFull) == 0;
}

#if defined(__SSE2__)
// A cell's 16 bytes as one vector.
__m128i load_cell(const term::Cell* cell) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(cell)); }
// The four cells from `cells` or-ed together.
__m128i or_of_four(const term::Cell* cells) {
  return _mm_or_si128(_mm_or_si128(load_cell(cells), load_cell(cells + 1)),
                      _mm_or_si128(load_cell(cells + 2), load_cell(cells + 3)));
}
bool all_zero(__m128i v) { return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0xFFFF; }
#endif

// The end of a row without its untouched cells, looking at four cells at a time.
int untouched_tail_start(const term::Row& row) {
  int end = row.size();
  const term::Cell* cells = row.cells().data();
#if defined(__SSE2__)
  // The bits is_untouched reads, as lanes: the character, the foreground's
  // kind, the background's kind, the attributes and the flags.
  const __m128i touched_bits = _mm_set_epi32(0x00FFFFFF, 0xFF, 0xFF, -1);
  auto untouched = [&](const term::Cell* four) { return all_zero(_mm_and_si128(or_of_four(four), touched_bits)); };
  while (end >= 8 && untouched(cells + end - 4) && untouched(cells + end - 8)) end -= 8;
  if (end >= 4 && untouched(cells + end - 4)) end -= 4;
#else
  for (; end >= 4; end -= 4) {
    std::uint64_t seen = 0;
    for (int i = end - 4; i < end; ++i) {
      std::uint64_t low, high;
      std::memcpy(&low, cells + i, 8);
      std::memcpy(&high, reinterpret_cast<const char*>(cells + i) + 8, 8);
      seen |= (low & 0x000000FF'FFFFFFFFull) | (high & 0x00FFFFFF'000000FFull);
    }
    if (seen) break;
  }
#endif
  while (end > 0 && is_untouched(cells[end - 1])) --end;
  return end;
}

// Whether two cells have the same colours, attributes and link state. Compared
// as bytes (Style has no padding), so colour values a kind ignores may make two
// equal looks differ; callers only lose a shortcut then.
static_assert(sizeof(term::Style) == 10);
bool same_look(const term::Cell& a, const term::Cell& b) {
  std::uint64_t colours_a, colours_b;
  std::memcpy(&colours_a, &a.style, 8);
  std::memcpy(&colours_b, &b.style, 8);
  return colours_a == colours_b && a.style.attrs == b.style.attrs &&
         ((a.flags ^ b.flags) & term::cell_flag::kHyperlink) == 0;
}

// The look of a cell without flags, held apart from the cell (the writer's
// character stores could alias it), for same_look() against cells that must
// not have flags either: the colours, then the attributes and the flags (the
// cell's last byte, padding, left out).
struct PlainLook {
  std::uint64_t colours;
  std::uint32_t rest;

  explicit PlainLook(const term::Cell& cell) : colours(colours_of(cell)), rest(rest_of(cell)) {}
  bool of(const term::Cell& cell) const { return colours_of(cell) == colours && rest_of(cell) == rest; }

 private:
  static std::uint64_t colours_of(const term::Cell& cell) {
    std::uint64_t colours;
    std::memcpy(&colours, &cell.style, 8);
    return colours;
  }
  static std::uint32_t rest_of(const term::Cell& cell) {
    std::uint32_t rest;
    std::memcpy(&rest, reinterpret_cast<const char*>(&cell) + 12, 4);
    return rest & 0x00FFFFFFu;
  }
};

// The one ASCII character that a cell gives in the compact row when it takes
// the short way, else 0: printable ASCII stands for itself; an unwritten cell,
// a space or a tab before the row's last text shows as a space (whatever its
// style: a blank gets the space, a space that draws on blanks is one).
char plain_char(const term::Cell& tc, int col, int fill_to) {
  if (tc.flags != 0) return 0;
  if (tc.ch > U' ' && tc.ch < 0x80) return static_cast<char>(tc.ch);
  if ((tc.ch == 0 || tc.ch == U' ' || tc.ch == U'\t') && col < fill_to) return ' ';
  return 0;
}

// Bits of a cell's two words (see is_untouched) that are zero when it is in
// the default colours and attributes without flags: no link, not part of a wide
// character (the colour values a default kind ignores may hold anything).
constexpr std::uint64_t kStyledLowBits = 0x000000FF'00000000ull;
constexpr std::uint64_t kStyledHighBits = 0x00FFFFFF'000000FFull;

#if defined(__SSE2__)
// kStyledLowBits and kStyledHighBits as lanes of a cell, and the character's
// top bit, which the narrowing in plain_chars would otherwise lose.
__m128i styled_bits_vector() { return _mm_set_epi32(0x00FFFFFF, 0xFF, 0xFF, INT32_MIN); }

// Sixteen cells for plain_grid_row: their styled bits (see styled_bits_vector)
// are or-ed into `style_faults`, the character each shows is stored in
// `chars[0..15]`, and the result has 0xFF in the byte of each cell whose
// character is printable ASCII or a blank. The characters are narrowed to
// bytes with saturation first, so that every one above 0x7F stays one that
// fails.
__m128i plain_chars(const term::Cell* cells, __m128i styled_bits, __m128i& style_faults, char* chars) {
  // Four cells: their styled bits into style_faults, their characters as lanes.
  auto characters = [&](const term::Cell* four) {
    const __m128i c0 = load_cell(four), c1 = load_cell(four + 1), c2 = load_cell(four + 2), c3 = load_cell(four + 3);
    style_faults = _mm_or_si128(style_faults,
                                _mm_and_si128(_mm_or_si128(_mm_or_si128(c0, c1), _mm_or_si128(c2, c3)), styled_bits));
    return _mm_unpacklo_epi64(_mm_unpacklo_epi32(c0, c1), _mm_unpacklo_epi32(c2, c3));
  };
  const __m128i low = _mm_packs_epi32(characters(cells), characters(cells + 4));
  const __m128i high = _mm_packs_epi32(characters(cells + 8), characters(cells + 12));
  const __m128i bytes = _mm_packus_epi16(low, high);
  // 0x21..0x7F, compared as signed bytes once shifted by 0x80
  const __m128i printable = _mm_cmplt_epi8(_mm_xor_si128(_mm_sub_epi8(bytes, _mm_set1_epi8(0x21)), _mm_set1_epi8(-128)),
                                           _mm_set1_epi8(-128 + 0x5F));
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i blank =
      _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_setzero_si128()),
                   _mm_or_si128(_mm_cmpeq_epi8(bytes, space), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t'))));
  const __m128i shown = _mm_or_si128(_mm_and_si128(printable, bytes), _mm_andnot_si128(printable, space));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(chars), shown);
  return _mm_or_si128(printable, blank);
}
#endif

// The row as CompactRow::plain when every cell before `end` is in the default
// look without flags and every one up to `fill_to` is printable ASCII or a blank
// that shows as a space (the cells after it, blanks then, are left out); else
// nothing, and the row takes the writer's way. Checked without branching, one
// word of faults for the whole row, as most rows of plain output pass.
std::optional<CompactRow> plain_grid_row(const term::Row& src, int end, int fill_to, int written) {
  char chars[kMaxPlainRowCells];
  const int n = src.size();
  if (n > kMaxPlainRowCells) return std::nullopt;
  const int stored = std::max(0, std::min(end, fill_to + 1));
  const term::Cell* cells = src.cells().data();
  std::uint64_t faults = 0;
  int col = 0;
#if defined(__SSE2__)
  // Sixteen cells at a time; a last block that would pass `stored` is moved
  // back to end there (cells seen twice give the same answer twice).
  const __m128i styled_bits = styled_bits_vector();
  __m128i style_faults = _mm_setzero_si128();
  __m128i passes = _mm_set1_epi8(-1);
  if (stored >= 16) {
    for (;; col += 16) {
      if (col + 16 > stored) col = stored - 16;
      passes = _mm_and_si128(passes, plain_chars(cells + col, styled_bits, style_faults, chars + col));
      if (col + 16 == stored) break;
    }
    col = stored;
  }
  faults |= _mm_movemask_epi8(passes) != 0xFFFF;
#endif
  for (; col < stored; ++col) {
    std::uint64_t low, high;
    std::memcpy(&low, cells + col, 8);
    std::memcpy(&high, reinterpret_cast<const char*>(cells + col) + 8, 8);
    const auto ch = static_cast<std::uint32_t>(low);
    const bool printable = ch - 0x21u < 0x5Fu;  // printable ASCII other than the space
    const bool blank = ch == 0 || ch == U' ' || ch == U'\t';
    faults |= (low & kStyledLowBits) | (high & kStyledHighBits) | !(printable | blank);
    chars[col] = printable ? static_cast<char>(ch) : ' ';
  }
#if defined(__SSE2__)
  for (col = stored; col + 4 <= end; col += 4)
    style_faults = _mm_or_si128(style_faults, _mm_and_si128(or_of_four(cells + col), styled_bits));
  faults |= !all_zero(style_faults);
#else
  col = stored;
#endif
  for (; col < end; ++col) {
    std::uint64_t low, high;
    std::memcpy(&low, cells + col, 8);
    std::memcpy(&high, reinterpret_cast<const char*>(cells + col) + 8, 8);
    faults |= (low & kStyledLowBits) | (high & kStyledHighBits);
  }
  if (faults) return std::nullopt;
  return CompactRow::plain(static_cast<std::size_t>(n), src.wrapped(), static_cast<std::size_t>(written),
                           std::string_view(chars, static_cast<std::size_t>(stored)));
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
  if (st.underline() != term::Underline::none || cell.hyperlink()) f |= style_underline;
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
  out.written_cells = static_cast<std::size_t>(term::written_length(src, n));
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
  const int end = src.wrapped() ? n : untouched_tail_start(src);
  const int written = term::written_length(src, end);
  // Blank cells before the last text cell (before the end of a wrapped row) carry
  // one space, as read_row gives them.
  int fill_to = n;
  if (!src.wrapped()) {
    fill_to = -1;
    for (int col = end - 1; col >= 0; --col) {
      if (carries_text(src[col])) {
        fill_to = col;
        break;
      }
    }
  }
  // Most rows of plain output are stored as their characters alone.
  if (std::optional<CompactRow> plain = plain_grid_row(src, end, fill_to, written)) return std::move(*plain);
  writer.begin(static_cast<std::size_t>(n), src.wrapped(), static_cast<std::size_t>(written));
  CellStyle style;
  const term::Cell* previous = nullptr;
  std::string text;
  for (int col = 0; col < end; ++col) {
    const term::Cell& tc = src[col];
    // Neighbouring cells mostly share a style: convert it only when it changes.
    const bool changed = !previous || !same_look(tc, *previous);
    if (changed) style = cell_style(tc);
    previous = &tc;
    if (const char c = plain_char(tc, col, fill_to)) {
      // The common case: a stretch of such cells in one look, taken together.
      const term::Cell* const cells = src.cells().data();
      const term::Cell* next = cells + col + 1;
      const term::Cell* const stop = cells + end;
      const term::Cell* const blanks_stop = cells + std::max(fill_to, col);  // blanks give spaces before it
      const PlainLook look(tc);
      const auto count = writer.add_chars(style, changed, c, [next, stop, blanks_stop, look]() mutable -> char {
        if (next == stop || !look.of(*next)) return 0;
        const char32_t ch = next->ch;
        char shown;
        if (ch - 0x21u < 0x5Fu) {
          shown = static_cast<char>(ch);  // printable ASCII other than the space
        } else if ((ch == 0 || ch == U' ' || ch == U'\t') && next < blanks_stop) {
          shown = ' ';
        } else {
          return 0;
        }
        ++next;
        return shown;
      });
      col += static_cast<int>(count) - 1;
      previous = &src[col];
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

namespace {

term::Colour grid_colour(std::uint8_t kind, const std::array<std::uint8_t, 3>& value) {
  if (kind == colour_indexed) return term::Colour::indexed(value[0]);
  if (kind == colour_direct) return term::Colour::rgb(value[0], value[1], value[2]);
  return {};
}

term::Style grid_style(const CellStyle& s) {
  term::Style st;
  st.fg = grid_colour(s.fg_kind, s.fg_value);
  st.bg = grid_colour(s.bg_kind, s.bg_value);
  const std::pair<std::uint16_t, std::uint16_t> attrs[] = {
      {style_inverse, term::attr::kInverse}, {style_bold, term::attr::kBold},
      {style_hidden, term::attr::kHidden},   {style_italic, term::attr::kItalic},
      {style_dim, term::attr::kDim},         {style_strikeout, term::attr::kStrikethrough},
  };
  for (const auto& [flag, attr] : attrs)
    if (s.flags & flag) st.attrs = static_cast<std::uint16_t>(st.attrs | attr);
  if (s.flags & style_underline) st.set_underline(term::Underline::single);
  return st;
}

// The code point that starts at text[i] (valid UTF-8, as cell texts are
// written); i moves past it.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + i;
  if (p[0] < 0x80) {
    ++i;
    return p[0];
  }
  const utf8::SequenceAt seq = utf8::sequence_at(p, text.size() - i);
  i += static_cast<std::size_t>(seq.length);
  if (!seq.valid) return U'\uFFFD';
  char32_t cp = p[0] & (0x7F >> seq.length);
  for (int k = 1; k < seq.length; ++k) cp = (cp << 6) | (p[k] & 0x3F);
  return cp;
}

}  // namespace

term::Row grid_row(const TextRow& row) {
  const int n = static_cast<int>(row.cells.size());
  const int written = static_cast<int>(std::min(row.written_cells, row.cells.size()));
  term::Row out(n);
  for (int col = 0; col < n; ++col) {
    const TextCell& cell = row.cells[static_cast<std::size_t>(col)];
    term::Cell& tc = out.at(col);
    tc.style = grid_style(cell.style);
    if (cell.width == 0) {
      tc.flags = term::cell_flag::kWideSpacer;
    } else if (cell.text.empty()) {
      if (row.wrapped)
        tc.flags = term::cell_flag::kLeadingSpacer;
      else if (col < written)
        tc.ch = U' ';
    } else if (col < written || !(cell.blank || cell.text == " ")) {
      // Past the written cells a space is a blank that was never written (a
      // wrapped row's blanks carry one): the emulator's reflow leaves it out.
      std::size_t i = 0;
      tc.ch = next_code_point(cell.text, i);
      if (cell.width == 2) tc.flags = term::cell_flag::kWide;
      while (i < cell.text.size()) out.add_combining(col, next_code_point(cell.text, i));
    }
  }
  out.set_wrapped(row.wrapped);
  return out;
}

}  // namespace pelorin::screen
