// Controls and sequences other than printing: C0/C1 controls, ESC, CSI and
// OSC dispatch, cursor motion, scrolling, erasing and editing.
#include <algorithm>
#include <cstddef>
#include <string_view>

#include "term/terminal_state.h"
#include "term/width.h"

namespace pelorin::term {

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
      shape = CursorShape::block;
      blink = false;
    } else if (v <= 6) {
      shape = v <= 2 ? CursorShape::block : v <= 4 ? CursorShape::underline : CursorShape::bar;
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

// ---------------------------------------------------------------- line feeds and scrolling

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

}  // namespace pelorin::term
