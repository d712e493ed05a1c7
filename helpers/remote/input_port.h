// Where remote input goes, in both modes (one-shot operations and the stream's
// injector): the X backend posts it through XTest, tests record it. The port
// presses and releases exactly the keys and buttons it is told; which
// modifier keys go down around an event is the logic's decision
// (key_vocabulary.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "platform/x11/layout_map.h"

namespace pelorin::remote {

// Pointer buttons: 1 left, 2 middle, 3 right; 4..7 wheel up, down, left, right.
inline constexpr unsigned kButtonLeft = 1, kButtonMiddle = 2, kButtonRight = 3;
inline constexpr unsigned kWheelUp = 4, kWheelDown = 5, kWheelLeft = 6, kWheelRight = 7;

// The keyboard layout's strokes and modifier keys (data only; the X side reads it).
using x11::KeyboardLayout;
using x11::KeyStroke;

class InputPort {
 public:
  virtual ~InputPort() = default;
  // Moves the pointer to a point of the global screen space (pixels).
  virtual void move(int x, int y) = 0;
  // Presses or releases a pointer button where the pointer is.
  virtual void button(unsigned button, bool down) = 0;
  // Presses or releases the key of a virtual key code; a code without a key posts nothing.
  virtual void key(std::uint16_t virtual_code, bool down) = 0;
  // Presses or releases a key by its key code in the current layout (see layout()).
  virtual void key_code(std::uint32_t code, bool down) = 0;
  // Types each code point of `run` as a press and a release of the key that
  // produces it, with Shift when that key's second level does (a spare key
  // bound to it for the time being when no key does): which key and level
  // type a character is the keyboard's knowledge, not a modifier of the event.
  virtual void type(std::u32string_view run) = 0;
  virtual void pause(std::chrono::milliseconds d) = 0;
  // Sends what was posted on to the desktop and waits until it has been handled.
  virtual void flush() = 0;
  // The current keyboard layout: which key and level types each character.
  virtual KeyboardLayout layout() = 0;
  // Secure keyboard entry is on somewhere in the session.
  virtual bool secure_input() = 0;
  // Wakes the display as user activity does.
  virtual void wake_display() = 0;
};

}  // namespace pelorin::remote
