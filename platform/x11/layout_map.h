// Which key and modifiers type each character under a keyboard layout, for
// typing text as real key presses. Built from xkbcommon: a keymap from names
// (tests) or the X server's current keyboard.
#pragma once

#include <cstdint>
#include <map>
#include <string>

struct xkb_keymap;

namespace pelorin::x11 {

struct KeyStroke {
  std::uint32_t key_code = 0;  // X key code
  bool shift = false;          // held with Shift
  bool third_level = false;    // held with the third-level key (AltGr, a Mac's Option)
  bool operator==(const KeyStroke&) const = default;
};

struct KeyboardLayout {
  // Character (UTF-8, one code point of the Basic Multilingual Plane) to the
  // first stroke that types it, trying no modifier, Shift, the third-level
  // key, then both; within a row the lowest key code wins. Dead keys and
  // characters outside the BMP are left out.
  std::map<std::string, KeyStroke> strokes;
  // The layout's own modifier keys (the lowest key code that produces each): 0 when it has none.
  std::uint32_t shift_key = 0;
  std::uint32_t third_level_key = 0;
};

// The layout of a keymap; empty for a null keymap.
KeyboardLayout layout_map(xkb_keymap* keymap);

// The layout of the X server's current keyboard; empty when it cannot be read.
KeyboardLayout current_layout_map();

}  // namespace pelorin::x11
