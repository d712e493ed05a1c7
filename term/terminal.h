// Terminal emulator: a VT500-style byte parser driving a terminal state with a
// primary grid (with history and reflow on resize) and an alternate grid.
// It renders nothing and answers nothing: queries (device status, device
// attributes, ...), titles, bells and clipboard requests are consumed and
// dropped. Not thread-safe; callers serialize access.
//
// Faults (sizes out of range, an internal inconsistency) are reported as C++
// exceptions derived from std::exception; no input byte sequence makes the
// emulator abort.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "term/cell.h"
#include "term/grid.h"

namespace pelorin::term {

// Sizes accepted by the constructor and resize(); others throw std::invalid_argument.
constexpr int kMaxColumns = 4096;
constexpr int kMaxLines = 4096;

// Mode flags that programs switch with SM/RM and DECSET/DECRST.
struct Modes {
  bool application_cursor = false;  // DECCKM (?1)
  bool application_keypad = false;  // DECKPAM / DECNKM (?66)
  bool bracketed_paste = false;     // ?2004
  bool insert = false;              // IRM (4)
  bool origin = false;              // DECOM (?6)
  bool focus_reporting = false;     // ?1004
  bool autowrap = true;             // DECAWM (?7)
  bool mouse_click = false;         // ?1000 (also ?9)
  bool mouse_drag = false;          // ?1002
  bool mouse_motion = false;        // ?1003
  bool mouse_sgr = false;           // ?1006
  bool cursor_visible = true;       // DECTCEM (?25)
  bool reverse_video = false;       // DECSCNM (?5)
  bool linefeed_newline = false;    // LNM (20)
};

// Character sets that ESC ( ) * + designate.
enum class Charset : std::uint8_t { ascii, dec_special_graphics, british };

struct CharsetState {
  Charset g[4] = {Charset::ascii, Charset::ascii, Charset::ascii, Charset::ascii};
  std::uint8_t gl = 0;  // the set invoked into GL by SI (0) / SO (1) / LS2 / LS3
};

// A grid's scroll region (DECSTBM): its first and last screen line, 0-based.
struct ScrollRegion {
  int top = 0;
  int bottom = 0;
};

// DECSCUSR cursor styles.
enum class CursorShape : std::uint8_t { block, underline, bar };

class Terminal {
 public:
  // The primary grid keeps at most `scrollback_limit` history lines.
  Terminal(int columns, int lines, std::size_t scrollback_limit);
  ~Terminal();
  Terminal(Terminal&&) noexcept;
  Terminal& operator=(Terminal&&) noexcept;

  // Advances the parser over `bytes` and applies them. A partial UTF-8
  // sequence or escape sequence at the end is kept for the next call.
  void feed(std::string_view bytes);

  // New size. The primary grid is reflowed (wrapped lines are rejoined and
  // wrapped again at the new width), the alternate grid is cut or padded.
  void resize(int columns, int lines);

  int columns() const;
  int lines() const;

  const Grid& primary() const;
  const Grid& alternate() const;
  const Grid& active() const;
  bool alternate_active() const;

  const Modes& modes() const;
  // The scroll regions of the two grids; each is the whole screen after a resize,
  // and the alternate grid's also on each switch to it.
  ScrollRegion primary_region() const;
  ScrollRegion alternate_region() const;
  const CharsetState& charsets() const;
  CursorShape cursor_shape() const;
  bool cursor_blink() const;
  // The current pen of the active grid's cursor.
  const Cell& pen() const;

  // Raised whenever the primary history is discarded: erase of saved lines
  // (CSI 3 J), full reset (ESC c), erase_history().
  std::uint64_t history_generation() const;

  std::size_t scrollback_limit() const;
  // Sets the primary grid's history limit; lowering it drops the oldest
  // history lines beyond the new limit at once.
  void set_scrollback_limit(std::size_t limit);
  // Frees the primary grid's rows kept for reuse after history lines were
  // dropped (a burst of output is over; the memory goes back).
  void drop_spare_rows();
  // Empties the primary history and raises the generation.
  void erase_history();
  // Puts rows (oldest first) back before the oldest primary history line, as
  // history kept elsewhere that the next resize is to reflow with the rest;
  // rows beyond the history limit are dropped, oldest first. They may have
  // another width than the grid until a resize that changes the width rewraps
  // them (a line of one row that fits is cut or padded).
  void restore_history(std::vector<Row>&& rows);
  // Moves the line of the primary grid's saved cursor (DECSC), which counts
  // from the oldest history line, by `lines`: for a caller that keeps the
  // oldest history lines elsewhere and moves them out of the grid and back, so
  // that restoring the cursor lands where it would with all of them here.
  void shift_saved_line(int lines);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pelorin::term
