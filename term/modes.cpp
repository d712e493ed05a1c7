// Modes, character sets, the saved cursor, the alternate screen and resets.
#include <algorithm>

#include "term/terminal_state.h"

namespace pelorin::term {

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
  // Only the saved style comes back. The rest of the template cell, such as a kHyperlink flag,
  // stays as it is now.
  cu.template_cell.style = s.pen.style;
  charsets = s.charsets;
  restrict_cursor();
}

// Does nothing if the alternate screen is already active. Otherwise it blanks every alternate row
// with the current erase cell and starts the alternate cursor where the primary cursor was.
void Terminal::State::enter_alternate() {
  if (alt) return;
  const Cursor from = primary.cursor();
  const Cell fill = erase_cell();
  for (int y = 0; y < rows; ++y) alternate.row(y).reset(cols, fill);
  aextra.reset(cols, rows);
  alternate.cursor() = from;
  alt = true;
}

// The alternate rows are left as they are, since the next enter_alternate blanks them anyway.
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
  // Only the primary grid's scrollback limit survives the reset. All history is dropped, and the
  // alternate grid keeps no history at all (limit 0).
  const std::size_t limit = primary.scrollback_limit();
  primary = Grid(cols, rows, limit);
  alternate = Grid(cols, rows, 0);
  pextra.reset(cols, rows);
  aextra.reset(cols, rows);
  alt = false;
  modes = Modes{};
  charsets = CharsetState{};
  shape = CursorShape::block;
  blink = false;
  can_repeat = false;
  ++generation;
}

// Screen content and the alt flag are untouched. The scroll region goes back to the full screen,
// and the saved cursor is cleared.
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
    // Colon sub-parameters are skipped. Parameters with a prefix other than '?' or none are
    // ignored.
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
      // These mouse modes exclude each other. Setting one clears the other two flags, and
      // resetting any of them clears all three.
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
      // Saving before the switch and restoring after it means both run while alt is false.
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

// Maps the designator to G0..G3. Only '0' and 'A' select a non-ASCII set, and an unknown
// designator changes nothing.
void Terminal::State::designate(char slot, char final) {
  int g = -1;
  switch (slot) {
    case '(': g = 0; break;
    case ')': case '-': g = 1; break;
    case '*': case '.': g = 2; break;
    case '+': case '/': g = 3; break;
    default: return;
  }
  Charset set = Charset::ascii;
  if (final == '0') set = Charset::dec_special_graphics;
  else if (final == 'A') set = Charset::british;
  charsets.g[g] = set;
}

}  // namespace pelorin::term
