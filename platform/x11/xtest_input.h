// Synthetic input through XTest: pointer motion and buttons, key presses by
// keysym, and text typed code point by code point. A code point that no key
// of the current keyboard mapping produces is typed through a spare key code
// bound to it for the duration (spare_keys.h).
//
// Threads: every member may be called from any thread, one call at a time
// (a lock): finish() from a SIGTERM thread waits for a call under way, so it
// never sees half of one. Keys and buttons pressed here and not yet released
// are remembered, so that finish() releases them.
#pragma once

#include <X11/Xlib.h>

#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include "platform/x11/spare_keys.h"
#include "platform/x11/xlib_display.h"

namespace pelorin::x11 {

class XTestInput {
 public:
  explicit XTestInput(XDisplay& display);
  // Finishes (below).
  ~XTestInput();

  bool available() const { return available_; }
  void move(int x, int y);
  // button: 1 left, 2 middle, 3 right.
  void button(unsigned button, bool down);
  // Presses or releases the key that produces `keysym` (a spare key bound to it when none does).
  void key(KeySym keysym, bool down);
  // Presses or releases a key by its key code.
  void key_code(unsigned code, bool down);
  // Types each code point as a key press and release (shift added when the key's
  // second level produces it); line feed types Return, tab types Tab.
  void type(std::u32string_view text);
  // Flushes queued requests and waits until the server has handled them.
  void sync();
  // Releases what is held down, undoes the spare key bindings and waits for
  // the server; nothing is posted afterwards.
  void finish();

 private:
  struct Stroke {
    KeyCode code = 0;
    bool shift = false;
  };
  Stroke stroke_for(KeySym keysym);
  void press(KeyCode code, bool down);
  bool usable() const { return available_ && !finished_; }

  XDisplay& display_;
  bool available_ = false;
  std::mutex mu_;
  bool finished_ = false;
  std::optional<SpareKeys> spare_;
  std::set<unsigned> held_buttons_;
  std::set<KeyCode> held_keys_;
};

// The keysym of a code point: Latin-1 keysyms for printable Latin-1, the
// Unicode keysym range otherwise; Return for "\n" and "\r", Tab for "\t", BackSpace for U+0008.
KeySym keysym_for_code_point(char32_t cp);

}  // namespace pelorin::x11
