// Terminal state and the application of parsed sequences.
//
// Where terminal emulators disagree, this one behaves like the web terminal
// that clients render with (xterm.js), so that what a client shows and what
// this model holds stay the same. The choices are marked "(as the web
// terminal)" below; the main ones:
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
#include "term/terminal.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "term/parser.h"
#include "term/reflow.h"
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
    case Charset::DecSpecialGraphics:
      return (c >= 0x60 && c <= 0x7E) ? kDecGraphics[c - 0x60] : c;
    case Charset::British:
      return c == '#' ? 0x00A3 : c;
    case Charset::Ascii:
      break;
  }
  return c;
}

void check_size(int columns, int lines) {
  if (columns < 1 || lines < 1 || columns > kMaxColumns || lines > kMaxLines) {
    throw std::invalid_argument("terminal size " + std::to_string(columns) + "x" + std::to_string(lines) +
                                " is outside 1x1.." + std::to_string(kMaxColumns) + "x" +
                                std::to_string(kMaxLines));
  }
}

// A printed cell is stored as two 8-byte words: the character and the
// foreground, then background, attributes and flags. The words are put
// together from the pen's fields once per run of text; loading the pen as
// whole words instead would stall on the narrower writes that changed it.
static_assert(std::endian::native == std::endian::little && offsetof(Cell, ch) == 0 &&
                  offsetof(Cell, style) == 4 && offsetof(Style, bg) == 4 && offsetof(Style, attrs) == 8 &&
                  offsetof(Cell, flags) == 14,
              "cell layout assumed by the two-word stores");

void cell_words(const Cell& pen, std::uint64_t out[2]) {
  std::uint32_t fg, bg;
  std::memcpy(&fg, &pen.style.fg, 4);
  std::memcpy(&bg, &pen.style.bg, 4);
  out[0] = static_cast<std::uint64_t>(fg) << 32;
  out[1] = bg | (static_cast<std::uint64_t>(pen.style.attrs) << 32) |
           (static_cast<std::uint64_t>(pen.flags & cell_flag::kHyperlink) << 48);
}

inline void store_cell(Cell* cell, const std::uint64_t words[2], char32_t ch, std::uint8_t flags) {
  const std::uint64_t first = words[0] | ch;
  const std::uint64_t second = words[1] | (static_cast<std::uint64_t>(flags) << 48);
  std::memcpy(static_cast<void*>(cell), &first, 8);
  std::memcpy(reinterpret_cast<char*>(cell) + 8, &second, 8);
}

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

}  // namespace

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
  CursorShape shape = CursorShape::Block;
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
  void pen_words(std::uint64_t out[2]) { cell_words(pen(), out); }

  // ---- parser actions ----
  void print_ascii(const unsigned char* p, std::size_t n);
  void print(char32_t c);
  void print_run(const char32_t* run, std::size_t n);
  void execute(unsigned char c);
  void esc_dispatch(const Sequence& s);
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
  void csi_dispatch_other(const Sequence& s);
  void osc_dispatch(std::string_view s);

  // ---- operations ----
  void put_char(char32_t c, int w);
  void combine(char32_t c);
  void wrap_to_next_line();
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
  void save_cursor();
  void restore_cursor();
  void set_mode(const Sequence& s, bool on);
  void set_private_mode(int mode, bool on);
  void enter_alternate();
  void leave_alternate();
  void apply_sgr(const Sequence& s);
  void designate(char slot, char final);
  void full_reset();
  void soft_reset();
  void alignment_pattern();
  void resize(int columns, int lines);
  void clear_history_of_active();
};

// ---------------------------------------------------------------- printing

void Terminal::State::print_ascii(const unsigned char* p, std::size_t n) {
  const Charset set = charsets.g[charsets.gl & 3];
  if (set != Charset::Ascii || modes.insert) {
    for (std::size_t i = 0; i < n; ++i) put_char(translate(set, p[i]), 1);
    last_char = translate(set, p[n - 1]);
    can_repeat = true;
    return;
  }
  Grid& g = grid();
  Cursor& cu = g.cursor();
  if (n == 1 && !cu.pending_wrap && cu.col + 1 < cols) {
    // One character between cursor moves, as full-screen programs write:
    // stored straight from the pen when no neighbour is double-width and
    // the cell has no zero-width characters to drop.
    Cell* cells = g.row(cu.line).data();
    const int col = cu.col;
    if (!(col > 0 && cells[col - 1].wide()) && !cells[col].has_combining() && !cells[col + 1].wide_spacer()) {
      const Cell& pen = cu.template_cell;
      Cell& cell = cells[col];
      cell.ch = p[0];
      cell.style = pen.style;
      cell.flags = static_cast<std::uint8_t>(pen.flags & cell_flag::kHyperlink);
      cu.col = col + 1;
      last_char = p[0];
      can_repeat = true;
      return;
    }
  }
  std::uint64_t proto[2];
  pen_words(proto);
  while (n > 0) {
    if (cu.pending_wrap) {
      if (modes.autowrap) {
        wrap_to_next_line();
      } else {
        cu.pending_wrap = false;
      }
    }
    Row& row = g.row(cu.line);
    const int col = cu.col;
    const int k = static_cast<int>(std::min<std::size_t>(n, static_cast<std::size_t>(cols - col)));
    Cell* cells = row.data();
    if (col > 0 && cells[col - 1].wide()) cells[col - 1] = broken_cell();
    for (int i = 0; i < k; ++i) store_cell(cells + col + i, proto, p[i], 0);
    if (row.has_combining_entries()) row.forget_combining(col, col + k);
    const int end = col + k;
    if (end < cols && cells[end].wide_spacer()) cells[end] = broken_cell();
    last_char = p[k - 1];
    p += k;
    n -= static_cast<std::size_t>(k);
    if (end >= cols) {
      cu.col = cols - 1;
      cu.pending_wrap = true;
    } else {
      cu.col = end;
    }
  }
  can_repeat = true;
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

void Terminal::State::print_run(const char32_t* run, std::size_t n) {
  const Charset set = charsets.g[charsets.gl & 3];
  const unsigned char* widths = bmp_widths();
  Grid& g = grid();
  Cursor& cu = g.cursor();
  std::uint64_t proto[2];
  pen_words(proto);
  Row* row = nullptr;  // the cursor's row while no scrolling intervenes
  int row_line = -1;
  // The cell left of the cursor was just written here, so it is not the
  // first half of a double-width character: no need to read it back.
  bool left_written = false;
  for (std::size_t i = 0; i < n; ++i) {
    char32_t c = run[i];
    if (c < 0x7F && set != Charset::Ascii) c = translate(set, c);
    const int w = char_width_fast(widths, c);
    if (w == 0) {
      combine(c);
      continue;
    }
    // The common case inline: it fits before the margin, nothing to insert,
    // no double-width neighbour to break.
    if (!cu.pending_wrap && !modes.insert && cu.col + w < cols) {
      if (cu.line != row_line) {
        row = &g.row(cu.line);
        row_line = cu.line;
      }
      Cell* cells = row->data();
      const int col = cu.col;
      if ((left_written || !(col > 0 && cells[col - 1].wide())) && !cells[col + w].wide_spacer() &&
          !(w == 2 && cells[col + 1].wide())) {
        // Only cells flagged with zero-width characters have entries to drop.
        if (cells[col].has_combining() || (w == 2 && cells[col + 1].has_combining())) {
          row->forget_combining(col, col + w);
        }
        store_cell(cells + col, proto, c, w == 2 ? cell_flag::kWide : 0);
        if (w == 2) store_cell(cells + col + 1, proto, 0, cell_flag::kWideSpacer);
        cu.col = col + w;
        last_char = c;
        can_repeat = true;
        left_written = true;
        continue;
      }
    }
    put_char(c, w);
    row_line = -1;  // it may have scrolled
    left_written = false;
    last_char = c;
    can_repeat = true;
  }
}

void Terminal::State::put_char(char32_t c, int w) {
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
    if (!modes.autowrap || cols < 2) return;
    Row& row = g.row(cu.line);
    if (cu.col > 0 && row[cu.col - 1].wide()) row.at(cu.col - 1) = broken_cell();
    Cell spacer = broken_cell();
    spacer.flags = cell_flag::kLeadingSpacer;
    row.at(cu.col) = spacer;
    row.forget_combining(cu.col, cu.col + 1);
    wrap_to_next_line();
  }
  Row& row = g.row(cu.line);
  const int col = cu.col;
  if (modes.insert) {
    insert_cells(w, broken_cell());
  }
  if (col > 0 && row[col - 1].wide()) row.at(col - 1) = broken_cell();
  if (row[col].has_combining() || (w == 2 && row[col + 1].has_combining())) row.forget_combining(col, col + w);
  // Fields are stored one by one: building a whole Cell on the stack and
  // copying it stalls on the partial writes.
  const Style& style = pen().style;
  const auto link = static_cast<std::uint8_t>(pen().flags & cell_flag::kHyperlink);
  Cell& cell = row.at(col);
  cell.ch = c;
  cell.style = style;
  cell.flags = static_cast<std::uint8_t>(link | (w == 2 ? cell_flag::kWide : 0));
  if (w == 2) {
    Cell& spacer = row.at(col + 1);
    spacer.ch = 0;
    spacer.style = style;
    spacer.flags = static_cast<std::uint8_t>(link | cell_flag::kWideSpacer);
  }
  const int end = col + w;
  if (end < cols && row[end].wide_spacer()) row.at(end) = broken_cell();
  if (end >= cols) {
    cu.col = cols - 1;
    cu.pending_wrap = true;
  } else {
    cu.col = end;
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

bool Terminal::State::index() {
  Cursor& cu = cur();
  const GridExtra& e = extra();
  if (cu.line == e.bottom) {
    scroll_region_up(1, true);
    return true;
  }
  if (cu.line < rows - 1) ++cu.line;
  return false;
}

void Terminal::State::linefeed() {
  Cursor& cu = cur();
  cu.pending_wrap = false;
  if (modes.linefeed_newline) cu.col = 0;
  const int before = cu.line;
  // The line left behind no longer continues into the next one (as the web terminal).
  if (index() || cu.line != before) grid().set_continued(cu.line, false);
}

void Terminal::State::reverse_index() {
  Cursor& cu = cur();
  cu.pending_wrap = false;
  if (cu.line == extra().top) {
    scroll_region_down(1, erase_cell());
  } else if (cu.line > 0) {
    --cu.line;
  }
}

void Terminal::State::scroll_region_up(int n, bool to_history) {
  const GridExtra& e = extra();
  grid().scroll_up(e.top, e.bottom, n, erase_cell(), to_history && !alt);
}

void Terminal::State::scroll_region_down(int n, const Cell& fill) {
  const GridExtra& e = extra();
  grid().scroll_down(e.top, e.bottom, n, fill);
}

// ---------------------------------------------------------------- cursor

void Terminal::State::restrict_cursor() {
  Cursor& cu = cur();
  const GridExtra& e = extra();
  cu.col = std::clamp(cu.col, 0, cols - 1);
  cu.line = modes.origin ? std::clamp(cu.line, e.top, e.bottom) : std::clamp(cu.line, 0, rows - 1);
}

void Terminal::State::set_cursor(int col, int line) {
  Cursor& cu = cur();
  cu.col = col;
  cu.line = modes.origin ? extra().top + line : line;
  cu.pending_wrap = false;
  restrict_cursor();
}

void Terminal::State::move_cursor(int dcol, int dline) {
  Cursor& cu = cur();
  cu.pending_wrap = false;
  restrict_cursor();
  const int top = modes.origin ? extra().top : 0;
  set_cursor(cu.col + dcol, cu.line + dline - top);
}

void Terminal::State::save_cursor() {
  Cursor& cu = cur();
  auto& s = extra().saved;
  // The line is kept counted from the oldest history line, so that a restore
  // after output scrolled the screen lands on the same content line, or the
  // top (as the web terminal).
  s.line = grid().history_size() + cu.line;
  s.col = cu.col;
  s.pen = cu.template_cell;
  s.charsets = charsets;
}

void Terminal::State::restore_cursor() {
  Cursor& cu = cur();
  const auto& s = extra().saved;
  cu.line = std::max(s.line - grid().history_size(), 0);
  cu.col = s.col;
  cu.pending_wrap = false;  // (as the web terminal) a restored cursor never waits to wrap
  cu.template_cell.style = s.pen.style;
  charsets = s.charsets;
  restrict_cursor();
}

void Terminal::State::tab_forward(int n) {
  Cursor& cu = cur();
  if (cu.pending_wrap) return;  // (as the web terminal) a tab at the margin does nothing
  const auto& tabs = extra().tabs;
  while (n-- > 0) {
    int x = cu.col + 1;
    while (x < cols && !tabs[static_cast<std::size_t>(x)]) ++x;
    cu.col = std::min(x, cols - 1);
  }
}

void Terminal::State::tab_backward(int n) {
  Cursor& cu = cur();
  if (cu.pending_wrap) return;  // (as the web terminal) like a tab at the margin
  const auto& tabs = extra().tabs;
  while (n-- > 0 && cu.col > 0) {
    int x = cu.col - 1;
    while (x > 0 && !tabs[static_cast<std::size_t>(x)]) --x;
    cu.col = x;
  }
}

// ---------------------------------------------------------------- erasing and editing

void Terminal::State::erase_cells(int line, int start, int end, bool clear_wrap) {
  Grid& g = grid();
  Row& row = g.row(line);
  const Cell fill = erase_cell();
  end = std::min(end, cols);
  if (start >= end) return;
  if (start > 0 && row[start - 1].wide()) row.at(start - 1) = fill;
  if (end < cols && row[end - 1].wide()) row.at(end) = fill;
  row.fill(start, end, fill);
  if (clear_wrap) g.set_continued(line, false);
}

void Terminal::State::reset_line(int line) {
  Grid& g = grid();
  g.row(line).fill(0, cols, erase_cell());
  g.set_continued(line, false);
}

void Terminal::State::erase_display(int mode) {
  Cursor& cu = cur();
  const int x = cu.pending_wrap ? cols : cu.col;
  switch (mode) {
    case 0:
      erase_cells(cu.line, x, cols, x == 0);
      for (int y = cu.line + 1; y < rows; ++y) reset_line(y);
      break;
    case 1:
      erase_cells(cu.line, 0, x + 1, true);
      if (x + 1 >= cols) grid().set_continued(cu.line + 1, false);
      for (int y = cu.line - 1; y >= 0; --y) reset_line(y);
      break;
    case 2:
      for (int y = rows - 1; y >= 0; --y) reset_line(y);
      break;
    case 3:
      clear_history_of_active();
      break;
    default:
      break;
  }
}

void Terminal::State::clear_history_of_active() {
  grid().clear_history();
  if (!alt) ++generation;
}

void Terminal::State::erase_line(int mode) {
  Cursor& cu = cur();
  const int x = cu.pending_wrap ? cols : cu.col;
  switch (mode) {
    case 0: erase_cells(cu.line, x, cols, x == 0); break;
    case 1: erase_cells(cu.line, 0, x + 1, false); break;
    case 2: erase_cells(cu.line, 0, cols, true); break;
    default: break;
  }
}

void Terminal::State::insert_cells(int n, const Cell& fill) {
  Cursor& cu = cur();
  Row& row = grid().row(cu.line);
  const int pos = cu.col;
  if (pos > 0 && row[pos - 1].wide()) row.at(pos - 1) = fill;
  n = std::min(n, cols - pos);
  auto& v = row.cell_vector();
  std::move_backward(v.begin() + pos, v.end() - n, v.end());
  std::fill(v.begin() + pos, v.begin() + pos + n, fill);
  if (row.has_combining_entries()) {
    row.forget_combining(cols - n, cols);
    row.shift_combining(pos, n);
  }
  if (row[cols - 1].wide()) row.at(cols - 1) = fill;
  // A second half pushed away from its character would be an orphan.
  if (pos + n < cols && row[pos + n].wide_spacer() && !row[pos + n - 1].wide()) row.at(pos + n) = fill;
}

void Terminal::State::delete_cells(int n) {
  Cursor& cu = cur();
  cu.pending_wrap = false;
  Row& row = grid().row(cu.line);
  const int pos = cu.col;
  const Cell fill = erase_cell();
  n = std::min(n, cols - pos);
  auto& v = row.cell_vector();
  if (row.has_combining_entries()) {
    row.forget_combining(pos, pos + n);
    row.shift_combining(pos + n, -n);
  }
  std::move(v.begin() + pos + n, v.end(), v.begin() + pos);
  std::fill(v.end() - n, v.end(), fill);
  if (pos > 0 && row[pos - 1].wide()) row.at(pos - 1) = fill;
  if (row[pos].wide_spacer()) row.at(pos) = fill;
}

void Terminal::State::erase_chars(int n) {
  Cursor& cu = cur();
  const int x = cu.col;  // a pending wrap erases the last cell (as the web terminal)
  cu.pending_wrap = false;
  erase_cells(cu.line, x, std::min(cols, x + n), false);
}

void Terminal::State::insert_lines(int n) {
  Cursor& cu = cur();
  cu.pending_wrap = false;
  const GridExtra& e = extra();
  if (cu.line < e.top || cu.line > e.bottom) return;
  grid().scroll_down(cu.line, e.bottom, n, erase_cell());
  cu.col = 0;
}

void Terminal::State::delete_lines(int n) {
  Cursor& cu = cur();
  cu.pending_wrap = false;
  const GridExtra& e = extra();
  if (cu.line < e.top || cu.line > e.bottom) return;
  grid().scroll_up(cu.line, e.bottom, n, erase_cell(), false);
  cu.col = 0;
}

void Terminal::State::alignment_pattern() {
  Grid& g = grid();
  Cell e;
  e.ch = 'E';
  e.style = pen().style;
  for (int y = 0; y < rows; ++y) {
    g.row(y).fill(0, cols, e);
    g.set_continued(y, false);
  }
  set_cursor(0, 0);
}

// ---------------------------------------------------------------- screens and resets

void Terminal::State::enter_alternate() {
  if (alt) return;
  const Cursor from = primary.cursor();
  const Cell fill = erase_cell();
  for (int y = 0; y < rows; ++y) alternate.row(y).reset(cols, fill);
  aextra.reset(cols, rows);
  alternate.cursor() = from;
  alt = true;
}

void Terminal::State::leave_alternate() {
  if (!alt) return;
  const Cursor from = alternate.cursor();
  Cursor& to = primary.cursor();
  to.line = from.line;
  to.col = from.col;
  to.pending_wrap = from.pending_wrap;
  to.template_cell = from.template_cell;
  alt = false;
}

void Terminal::State::full_reset() {
  const std::size_t limit = primary.scrollback_limit();
  primary = Grid(cols, rows, limit);
  alternate = Grid(cols, rows, 0);
  pextra.reset(cols, rows);
  aextra.reset(cols, rows);
  alt = false;
  modes = Modes{};
  charsets = CharsetState{};
  shape = CursorShape::Block;
  blink = false;
  can_repeat = false;
  ++generation;
}

void Terminal::State::soft_reset() {
  modes.cursor_visible = true;
  modes.insert = false;
  modes.origin = false;
  modes.application_cursor = false;
  modes.application_keypad = false;
  modes.bracketed_paste = false;
  modes.autowrap = true;
  GridExtra& e = extra();
  e.top = 0;
  e.bottom = rows - 1;
  pen() = Cell{};
  charsets = CharsetState{};
  e.saved = {};
}

void Terminal::State::set_mode(const Sequence& s, bool on) {
  for (int i = 0; i < s.count; ++i) {
    if (s.sub[i]) continue;
    const int m = s.value[i];
    if (s.prefix == '?') {
      set_private_mode(m, on);
    } else if (s.prefix == 0) {
      if (m == 4) modes.insert = on;
      if (m == 20) modes.linefeed_newline = on;
    }
  }
}

void Terminal::State::set_private_mode(int mode, bool on) {
  switch (mode) {
    case 1: modes.application_cursor = on; break;
    case 2:
      if (on) charsets = CharsetState{};
      break;
    case 5: modes.reverse_video = on; break;
    case 6:
      modes.origin = on;
      set_cursor(0, 0);
      break;
    case 7: modes.autowrap = on; break;
    case 12: blink = on; break;
    case 25: modes.cursor_visible = on; break;
    case 66: modes.application_keypad = on; break;
    case 9:
    case 1000:
    case 1002:
    case 1003:
      modes.mouse_click = on && (mode == 9 || mode == 1000);
      modes.mouse_drag = on && mode == 1002;
      modes.mouse_motion = on && mode == 1003;
      break;
    case 1004: modes.focus_reporting = on; break;
    case 1006: modes.mouse_sgr = on; break;
    case 1048:
      if (on) save_cursor();
      else restore_cursor();
      break;
    case 1049:
      if (on) {
        save_cursor();
        enter_alternate();
      } else {
        leave_alternate();
        restore_cursor();
      }
      break;
    case 47:
    case 1047:
      if (on) enter_alternate();
      else leave_alternate();
      break;
    case 2004: modes.bracketed_paste = on; break;
    default: break;
  }
}

void Terminal::State::designate(char slot, char final) {
  int g = -1;
  switch (slot) {
    case '(': g = 0; break;
    case ')': case '-': g = 1; break;
    case '*': case '.': g = 2; break;
    case '+': case '/': g = 3; break;
    default: return;
  }
  Charset set = Charset::Ascii;
  if (final == '0') set = Charset::DecSpecialGraphics;
  else if (final == 'A') set = Charset::British;
  charsets.g[g] = set;
}

// ---------------------------------------------------------------- SGR

namespace {

// Reads an extended colour (38/48/58) starting at parameter i; returns the
// index of its last parameter. `ok` is false when the colour is malformed.
int read_extended_color(const Sequence& s, int i, Color& out, bool& ok) {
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
        out = Color::indexed(static_cast<std::uint8_t>(v));
        ok = true;
      }
    } else if (kind == 2 && n >= 2) {
      // 38:2:colourspace:r:g:b; missing values count as 0 (as the web terminal,
      // which also reads 38:2:r:g:b this way, taking r as the colour space).
      auto sub = [&](int k) { return k < end ? std::max(0, s.value[k]) : 0; };
      const int r = sub(i + 3), g = sub(i + 4), b = sub(i + 5);
      if (r <= 255 && g <= 255 && b <= 255) {
        out = Color::rgb(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b));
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
      out = Color::indexed(static_cast<std::uint8_t>(v));
      ok = true;
    }
    return i + 2;
  }
  if (kind == 2) {
    if (i + 4 >= s.count) return s.count - 1;
    const int r = std::max(0, s.value[i + 2]), g = std::max(0, s.value[i + 3]), b = std::max(0, s.value[i + 4]);
    if (r <= 255 && g <= 255 && b <= 255) {
      out = Color::rgb(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b));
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
        st.fg = Color::indexed(static_cast<std::uint8_t>(p - 30));
        break;
      case 40: case 41: case 42: case 43: case 44: case 45: case 46: case 47:
        st.bg = Color::indexed(static_cast<std::uint8_t>(p - 40));
        break;
      case 0: st = Style{}; break;
      case 1: st.attrs |= attr::kBold; break;
      case 2: st.attrs |= attr::kDim; break;
      case 3: st.attrs |= attr::kItalic; break;
      case 4: {
        Underline u = Underline::Single;
        if (i + 1 < s.count && s.sub[i + 1]) {
          const int v = std::max(0, s.value[i + 1]);
          u = v <= 5 ? static_cast<Underline>(v) : Underline::Single;
        }
        st.set_underline(u);
        break;
      }
      case 5:
      case 6: st.attrs |= attr::kBlink; break;
      case 7: st.attrs |= attr::kInverse; break;
      case 8: st.attrs |= attr::kHidden; break;
      case 9: st.attrs |= attr::kStrikethrough; break;
      case 21: st.set_underline(Underline::Double); break;
      case 22: st.attrs &= static_cast<std::uint16_t>(~(attr::kBold | attr::kDim)); break;
      case 23: st.attrs &= static_cast<std::uint16_t>(~attr::kItalic); break;
      case 24: st.set_underline(Underline::None); break;
      case 25: st.attrs &= static_cast<std::uint16_t>(~attr::kBlink); break;
      case 27: st.attrs &= static_cast<std::uint16_t>(~attr::kInverse); break;
      case 28: st.attrs &= static_cast<std::uint16_t>(~attr::kHidden); break;
      case 29: st.attrs &= static_cast<std::uint16_t>(~attr::kStrikethrough); break;
      case 38:
      case 48:
      case 58: {
        Color c;
        bool ok = false;
        i = read_extended_color(s, i, c, ok);
        if (ok && p == 38) st.fg = c;
        if (ok && p == 48) st.bg = c;
        break;  // 58: underline colour is not kept
      }
      case 39: st.fg = Color{}; break;
      case 49: st.bg = Color{}; break;
      case 53: st.attrs |= attr::kOverline; break;
      case 55: st.attrs &= static_cast<std::uint16_t>(~attr::kOverline); break;
      default:
        if (p >= 90 && p <= 97) st.fg = Color::indexed(static_cast<std::uint8_t>(p - 90 + 8));
        else if (p >= 100 && p <= 107) st.bg = Color::indexed(static_cast<std::uint8_t>(p - 100 + 8));
        break;
    }
  }
  pen().style = st;
}

// ---------------------------------------------------------------- dispatch

void Terminal::State::execute(unsigned char c) {
  can_repeat = false;
  Cursor& cu = cur();
  switch (c) {
    case 0x08:  // BS
      if (cu.pending_wrap) cu.pending_wrap = false;
      if (cu.col > 0) --cu.col;
      break;
    case 0x09: tab_forward(1); break;
    case 0x0A:
    case 0x0B:
    case 0x0C: linefeed(); break;
    case 0x0D:
      cu.col = 0;
      cu.pending_wrap = false;
      break;
    case 0x0E: charsets.gl = 1; break;
    case 0x0F: charsets.gl = 0; break;
    case 0x84: index(); cu.pending_wrap = false; break;  // IND
    case 0x85:  // NEL
      cu.col = 0;
      cu.pending_wrap = false;
      index();
      break;
    case 0x88: extra().tabs[static_cast<std::size_t>(cu.col)] = 1; break;  // HTS
    case 0x8D: reverse_index(); break;  // RI
    default: break;  // BEL and the rest: nothing to show
  }
}

void Terminal::State::esc_dispatch(const Sequence& s) {
  can_repeat = false;
  const char inter = s.intermediate_count ? s.intermediates[0] : 0;
  if (inter == '(' || inter == ')' || inter == '*' || inter == '+' || inter == '-' || inter == '.' ||
      inter == '/') {
    designate(inter, s.final);
    return;
  }
  if (inter == '#') {
    if (s.final == '8') alignment_pattern();
    return;
  }
  if (inter != 0) return;
  Cursor& cu = cur();
  switch (s.final) {
    case '7': save_cursor(); break;
    case '8': restore_cursor(); break;
    case 'D':
      cu.pending_wrap = false;
      index();
      break;
    case 'E':  // NEL: unlike LF it leaves the wrapped flags alone (as the web terminal)
      cu.col = 0;
      cu.pending_wrap = false;
      index();
      break;
    case 'H': extra().tabs[static_cast<std::size_t>(cu.col)] = 1; break;
    case 'M': reverse_index(); break;
    case 'c': full_reset(); break;
    case '=': modes.application_keypad = true; break;
    case '>': modes.application_keypad = false; break;
    case 'n': charsets.gl = 2; break;
    case 'o': charsets.gl = 3; break;
    default: break;
  }
}

void Terminal::State::csi_dispatch_other(const Sequence& s) {
  const bool repeat_ok = can_repeat;
  can_repeat = false;
  const char inter = s.intermediate();
  if (s.intermediate_count > 1) return;
  Cursor& cu = cur();
  const int p0 = s.get(0, 1);
  if (s.prefix == 0 && inter == 0) {
    switch (s.final) {
      case '@': insert_cells(p0, erase_cell()); cu.pending_wrap = false; return;
      case 'A': {  // CUU stops at the top margin when below it
        const int to_top = cu.line - extra().top;
        move_cursor(0, -(to_top >= 0 ? std::min(to_top, p0) : p0));
        return;
      }
      case 'B': {
        const int to_bottom = extra().bottom - cu.line;
        move_cursor(0, to_bottom >= 0 ? std::min(to_bottom, p0) : p0);
        return;
      }
      case 'C': move_cursor(p0, 0); return;
      case 'D': move_cursor(-p0, 0); return;
      case 'E': {
        const int to_bottom = extra().bottom - cu.line;
        move_cursor(0, to_bottom >= 0 ? std::min(to_bottom, p0) : p0);
        cu.col = 0;
        return;
      }
      case 'F': {
        const int to_top = cu.line - extra().top;
        move_cursor(0, -(to_top >= 0 ? std::min(to_top, p0) : p0));
        cu.col = 0;
        return;
      }
      case 'G':
      case '`': set_cursor(p0 - 1, modes.origin ? cu.line - extra().top : cu.line); return;
      case 'H':
      case 'f': set_cursor(s.get(1, 1) - 1, p0 - 1); return;
      case 'I': tab_forward(p0); return;
      case 'J': erase_display(std::max(0, s.count ? s.value[0] : 0)); return;
      case 'K': erase_line(std::max(0, s.count ? s.value[0] : 0)); return;
      case 'L': insert_lines(p0); return;
      case 'M': delete_lines(p0); return;
      case 'P': delete_cells(p0); return;
      case 'S': scroll_region_up(p0, false); return;
      case 'T':
        if (s.count <= 1) scroll_region_down(p0, Cell{});
        return;
      case 'X': erase_chars(p0); return;
      case 'Z': tab_backward(p0); return;
      case 'a': move_cursor(p0, 0); return;
      case 'b':
        if (repeat_ok) {
          const char32_t c = last_char;
          const int w = char_width(c);
          for (int i = 0; i < p0 && w > 0; ++i) put_char(c, w);
          can_repeat = true;
        }
        return;
      case 'd': set_cursor(cu.pending_wrap ? cols - 1 : cu.col, p0 - 1); return;
      case 'e': move_cursor(0, p0); return;
      case 'g': {
        const int mode = s.count ? std::max(0, s.value[0]) : 0;
        if (mode == 0) extra().tabs[static_cast<std::size_t>(cu.col)] = 0;
        else if (mode == 3) std::fill(extra().tabs.begin(), extra().tabs.end(), 0);
        return;
      }
      case 'h': set_mode(s, true); return;
      case 'l': set_mode(s, false); return;
      case 'm': apply_sgr(s); return;
      case 'r': {
        const int top = p0;
        int bottom = s.count < 2 || s.value[1] <= 0 || s.value[1] > rows ? rows : s.value[1];
        if (bottom > top) {
          extra().top = top - 1;
          extra().bottom = bottom - 1;
          set_cursor(0, 0);
        }
        return;
      }
      case 's': save_cursor(); return;
      case 'u': restore_cursor(); return;
      default: return;  // c, n, t, x, ...: queries and window operations get no answer
    }
  }
  if (s.prefix == '?' && inter == 0) {
    if (s.final == 'h') set_mode(s, true);
    else if (s.final == 'l') set_mode(s, false);
    else if (s.final == 'J') erase_display(std::max(0, s.count ? s.value[0] : 0));
    else if (s.final == 'K') erase_line(std::max(0, s.count ? s.value[0] : 0));
    return;
  }
  if (s.prefix == 0 && inter == ' ' && s.final == 'q') {
    const int v = s.count ? std::max(0, s.value[0]) : 1;
    if (v == 0) {
      shape = CursorShape::Block;
      blink = false;
    } else if (v <= 6) {
      shape = v <= 2 ? CursorShape::Block : v <= 4 ? CursorShape::Underline : CursorShape::Bar;
      blink = v % 2 == 1;
    }
    return;
  }
  if (s.prefix == 0 && inter == '!' && s.final == 'p') {
    soft_reset();
    return;
  }
}

void Terminal::State::osc_dispatch(std::string_view s) {
  can_repeat = false;
  // Only OSC 8 (hyperlinks) changes what cells record: "8;params;target",
  // an empty target closes the link.
  if (s.size() < 2 || s[0] != '8' || s[1] != ';') return;
  const auto sep = s.find(';', 2);
  if (sep == std::string_view::npos) return;
  Cell& p = pen();
  if (sep + 1 < s.size()) p.flags |= cell_flag::kHyperlink;
  else p.flags &= static_cast<std::uint8_t>(~cell_flag::kHyperlink);
}

// ---------------------------------------------------------------- resize

void Terminal::State::resize(int columns, int lines) {
  check_size(columns, lines);
  if (columns == cols && lines == rows) return;
  resize_primary(primary, columns, lines);
  resize_alternate(alternate, columns, lines);
  for (GridExtra* e : {&pextra, &aextra}) {
    e->top = 0;
    e->bottom = lines - 1;
    auto& tabs = e->tabs;
    const std::size_t old = tabs.size();
    tabs.resize(static_cast<std::size_t>(columns), 0);
    for (std::size_t i = old; i < tabs.size(); ++i) tabs[i] = (i % 8 == 0) ? 1 : 0;
    e->saved.col = std::min(e->saved.col, columns - 1);
  }
  cols = columns;
  rows = lines;
}

// ---------------------------------------------------------------- public interface

Terminal::Terminal(int columns, int lines, std::size_t scrollback_limit) {
  check_size(columns, lines);
  state_ = std::make_unique<State>(columns, lines, scrollback_limit);
}
Terminal::~Terminal() = default;
Terminal::Terminal(Terminal&&) noexcept = default;
Terminal& Terminal::operator=(Terminal&&) noexcept = default;

void Terminal::feed(std::string_view bytes) {
  state_->parser.feed(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), *state_);
}

void Terminal::resize(int columns, int lines) { state_->resize(columns, lines); }
int Terminal::columns() const { return state_->cols; }
int Terminal::lines() const { return state_->rows; }
const Grid& Terminal::primary() const { return state_->primary; }
const Grid& Terminal::alternate() const { return state_->alternate; }
const Grid& Terminal::active() const { return state_->alt ? state_->alternate : state_->primary; }
bool Terminal::alternate_active() const { return state_->alt; }
const Modes& Terminal::modes() const { return state_->modes; }
const CharsetState& Terminal::charsets() const { return state_->charsets; }
CursorShape Terminal::cursor_shape() const { return state_->shape; }
bool Terminal::cursor_blink() const { return state_->blink; }
const Cell& Terminal::pen() const { return active().cursor().template_cell; }
std::uint64_t Terminal::history_generation() const { return state_->generation; }
std::size_t Terminal::scrollback_limit() const { return state_->primary.scrollback_limit(); }
void Terminal::set_scrollback_limit(std::size_t limit) { state_->primary.set_scrollback_limit(limit); }

void Terminal::erase_history() {
  state_->primary.clear_history();
  ++state_->generation;
}

}  // namespace pelorin::term
