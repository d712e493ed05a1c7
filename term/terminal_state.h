// The terminal state behind Terminal, shared by the files that apply parsed
// sequences to it (internal to the emulator):
//   printing.cpp  the parser's loop, printing and the pen (SGR): the hot path,
//                 one translation unit so that it inlines
//   control.cpp   C0/C1 controls, ESC/CSI/OSC dispatch, cursor motion,
//                 scrolling, erasing and editing
//   modes.cpp     modes, character sets, saved cursor, screens and resets
//   terminal.cpp  the public interface and resize
//
// Where terminal emulators disagree, this one behaves like the web terminal
// that clients render with (xterm.js), so that what a client shows and what
// this model holds stay the same. The choices are marked "(as the web
// terminal)" in those files; the main ones:
// - Lines scrolled out of a region whose top is the first screen line enter
//   the history, also when the region ends above the last line; lines
//   scrolled out of any other region are lost. SU (CSI S) and DL never feed
//   the history.
// - CSI 3 J erases the history of the active grid only; on the alternate
//   screen it leaves the primary history (and the generation) alone.
// - The alternate grid is cleared on every switch to it and takes the primary
//   cursor position; leaving it gives the primary grid the alternate cursor
//   position (47/1047), which 1049 then replaces by the saved cursor.
// - Only one mouse protocol is active: setting 9/1000/1002/1003 replaces the
//   previous one, resetting any of them turns mouse reporting off.
// - A double-width character that does not fit at the right margin with
//   autowrap off is dropped.
// - Lines inserted by SD (CSI T) take the default background; all other
//   erased or inserted cells take the current background.
// - REP repeats the preceding character only directly after it was printed.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "term/cell.h"
#include "term/grid.h"
#include "term/parser.h"
#include "term/terminal.h"

namespace pelorin::term {

// ---------------------------------------------------------------- writing cells

// The pen draws a printed cell: its colours, attributes and hyperlink flag,
// with the character and width flags given. Two forms, for the print paths
// to pick: PenWords puts the cell together as two 8-byte words once per run
// of text (loading the pen as whole words instead would stall on the narrower
// writes that changed it); PenFields copies the fields for a single
// character.
static_assert(std::endian::native == std::endian::little && offsetof(Cell, ch) == 0 &&
                  offsetof(Cell, style) == 4 && offsetof(Style, bg) == 4 && offsetof(Style, attrs) == 8 &&
                  offsetof(Cell, flags) == 14,
              "cell layout assumed by the two-word stores");

struct PenWords {
  std::uint64_t first;   // foreground in the high half, the character goes in the low half
  std::uint64_t second;  // background, attributes, hyperlink flag; width flags are or-ed in

  explicit PenWords(const Cell& pen) {
    std::uint32_t fg, bg;
    std::memcpy(&fg, &pen.style.fg, 4);
    std::memcpy(&bg, &pen.style.bg, 4);
    first = static_cast<std::uint64_t>(fg) << 32;
    second = bg | (static_cast<std::uint64_t>(pen.style.attrs) << 32) |
             (static_cast<std::uint64_t>(pen.flags & cell_flag::kHyperlink) << 48);
  }
  void draw(Cell* cell, char32_t ch, std::uint8_t flags) const {
    store(cell, first | ch, second | (static_cast<std::uint64_t>(flags) << 48));
  }
  // The cell that overwriting half of a double-width character leaves: the
  // pen's colours and attributes, no character, no flags.
  void draw_broken(Cell* cell) const { store(cell, first, second & ~(std::uint64_t{0xFF} << 48)); }
  // Cells of k characters of width 1 given as bytes (printable ASCII).
  void draw_ascii(Cell* cells, const unsigned char* p, int k) const {
    int i = 0;
#if defined(__SSE2__)
    // Four cells from four bytes: each character widened into the lowest
    // lane of its own copy of the pen (whose lowest lane, the character, is 0).
    const __m128 pen = _mm_castsi128_ps(_mm_set_epi64x(static_cast<long long>(second), static_cast<long long>(first)));
    const __m128i zero = _mm_setzero_si128();
    for (; i + 4 <= k; i += 4) {
      std::uint32_t four;
      std::memcpy(&four, p + i, 4);
      const __m128i chars = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(four)), zero), zero);
      auto cell = [&](__m128i lane0) { return _mm_castps_si128(_mm_move_ss(pen, _mm_castsi128_ps(lane0))); };
      _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + i), cell(chars));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + i + 1), cell(_mm_shuffle_epi32(chars, 1)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + i + 2), cell(_mm_shuffle_epi32(chars, 2)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + i + 3), cell(_mm_shuffle_epi32(chars, 3)));
    }
#endif
    for (; i < k; ++i) draw(cells + i, p[i], 0);
  }

 private:
  static void store(Cell* cell, std::uint64_t a, std::uint64_t b) {
    std::memcpy(static_cast<void*>(cell), &a, 8);
    std::memcpy(reinterpret_cast<char*>(cell) + 8, &b, 8);
  }
};

struct PenFields {
  const Cell& pen;

  void draw(Cell* cell, char32_t ch, std::uint8_t flags) const {
    cell->ch = ch;
    cell->style = pen.style;
    cell->flags = static_cast<std::uint8_t>((pen.flags & cell_flag::kHyperlink) | flags);
  }
  void draw_broken(Cell* cell) const {
    cell->ch = 0;
    cell->style = pen.style;
    cell->flags = 0;
  }
};

// The one way printed text reaches a row: `store(cells + col)` writes cells
// [col, end) (end <= cols, the row's width), and the rules of overwriting are
// kept here. A double-width character cut in half at either edge leaves a
// blank cell drawn with the pen; the zero-width characters of the
// overwritten cells go. Inlined into each printing path so that a run of text
// costs the edge checks once. kWidth > 0 tells that end - col is kWidth, for
// single characters; `left_written` that the cell left of col was just
// written by the same path, so it is no first half to break.
template <int kWidth = 0, class Pen, class Store>
[[gnu::always_inline]] inline void write_cells(Row& row, int col, int end, int cols, const Pen& pen,
                                               bool left_written, Store&& store) {
  Cell* cells = row.data();
  if (!left_written && col > 0 && cells[col - 1].wide()) pen.draw_broken(cells + col - 1);
  // Only cells flagged with zero-width characters have entries to drop.
  bool flagged = false;
  if constexpr (kWidth > 0) {
    for (int i = 0; i < kWidth; ++i) flagged = flagged || cells[col + i].has_combining();
  } else if (row.has_combining_entries()) {
    for (int i = col; i < end && !flagged; ++i) flagged = cells[i].has_combining();
  }
  if (flagged) row.forget_combining(col, end);
  store(cells + col);
  if (end < cols && cells[end].wide_spacer()) pen.draw_broken(cells + end);
}

// ---------------------------------------------------------------- state

// Per-grid state beside the cells: scroll region, saved cursor, tab stops.
struct GridExtra {
  int top = 0;
  int bottom = 0;
  struct Saved {
    int line = 0;
    int col = 0;
    Cell pen;
    CharsetState charsets;
  } saved;
  std::vector<std::uint8_t> tabs;

  void reset(int columns, int lines) {
    top = 0;
    bottom = lines - 1;
    saved = {};
    reset_tabs(columns);
  }
  void reset_tabs(int columns) {
    tabs.assign(static_cast<std::size_t>(columns), 0);
    for (int i = 0; i < columns; i += 8) tabs[static_cast<std::size_t>(i)] = 1;
  }
};

struct Terminal::State {
  State(int columns, int lines, std::size_t limit)
      : cols(columns), rows(lines), primary(columns, lines, limit), alternate(columns, lines, 0) {
    pextra.reset(columns, lines);
    aextra.reset(columns, lines);
  }

  int cols;
  int rows;
  Grid primary;
  Grid alternate;
  GridExtra pextra;
  GridExtra aextra;
  bool alt = false;
  Modes modes;
  CharsetState charsets;
  CursorShape shape = CursorShape::block;
  bool blink = false;
  std::uint64_t generation = 0;
  Parser parser;
  // The last printed character, for REP, valid only right after printing.
  char32_t last_char = 0;
  bool can_repeat = false;

  Grid& grid() { return alt ? alternate : primary; }
  GridExtra& extra() { return alt ? aextra : pextra; }
  Cursor& cur() { return grid().cursor(); }
  Cell& pen() { return cur().template_cell; }

  // The cell that erasing leaves: empty, default attributes, current background.
  Cell erase_cell() {
    Cell c;
    c.style.bg = pen().style.bg;
    return c;
  }
  // The cell that overwriting half of a double-width character leaves.
  Cell broken_cell() {
    Cell c;
    c.style = pen().style;
    return c;
  }

  // ---- parser actions (printing.cpp, except where noted) ----
  void print_ascii(const unsigned char* p, std::size_t n);
  void print(char32_t c);
  void print_run(const char32_t* run, std::size_t n);
  void execute(unsigned char c);            // control.cpp
  void esc_dispatch(const Sequence& s);     // control.cpp
  // The two most frequent sequences, SGR and absolute positioning, are
  // handled inline in the parser's loop; the rest go to csi_dispatch_other.
  void csi_dispatch(const Sequence& s) {
    if (s.prefix == 0 && s.intermediate_count == 0) {
      if (s.final == 'm') {
        can_repeat = false;
        apply_sgr(s);
        return;
      }
      if ((s.final == 'H' || s.final == 'f') && !modes.origin) {
        can_repeat = false;
        Cursor& cu = cur();
        cu.line = std::min(s.get(0, 1), rows) - 1;
        cu.col = std::min(s.get(1, 1), cols) - 1;
        cu.pending_wrap = false;
        return;
      }
    }
    csi_dispatch_other(s);
  }
  void csi_dispatch_other(const Sequence& s);  // control.cpp
  void osc_dispatch(std::string_view s);       // control.cpp

  // ---- printing (printing.cpp) ----
  template <class Translate>
  void print_narrow(const unsigned char* p, std::size_t n, Translate translate);
  struct RowCache;
  struct FreshRow;
  template <int kWidth, class Pen, class Rows>
  void place(Grid& g, Cursor& cu, const Pen& pen, char32_t c, Rows& rows);
  bool make_room(int w);
  void put_char(char32_t c, int w);
  void combine(char32_t c);
  void wrap_to_next_line();
  void apply_sgr(const Sequence& s);

  // ---- controls and editing (control.cpp) ----
  bool index();  // true when it scrolled
  void linefeed();
  void reverse_index();
  void scroll_region_up(int n, bool to_history);
  void scroll_region_down(int n, const Cell& fill);
  void restrict_cursor();
  void set_cursor(int col, int line);  // origin-relative line when origin mode is on
  void move_cursor(int dcol, int dline);
  void erase_cells(int line, int start, int end, bool clear_wrap);
  void reset_line(int line);
  void erase_display(int mode);
  void erase_line(int mode);
  void insert_cells(int n, const Cell& fill);
  void delete_cells(int n);
  void erase_chars(int n);
  void insert_lines(int n);
  void delete_lines(int n);
  void tab_forward(int n);
  void tab_backward(int n);
  void alignment_pattern();
  void clear_history_of_active();

  // ---- modes, saved cursor, screens and resets (modes.cpp) ----
  void save_cursor();
  void restore_cursor();
  void set_mode(const Sequence& s, bool on);
  void set_private_mode(int mode, bool on);
  void designate(char slot, char final);
  void enter_alternate();
  void leave_alternate();
  void full_reset();
  void soft_reset();

  // ---- size (terminal.cpp) ----
  void resize(int columns, int lines);
};

}  // namespace pelorin::term
