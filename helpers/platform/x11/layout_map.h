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
  std::uint64_t flags = 0;     // kFlagShift and kFlagOption of key_names.h
  bool operator==(const KeyStroke&) const = default;
};

// Character (UTF-8, one code point of the Basic Multilingual Plane) to the
// first stroke that types it, trying no modifier, Shift, the third-level key
// (Option), then both; within a row the lowest key code wins. Dead keys and
// characters outside the BMP are left out. Empty for a null keymap.
std::map<std::string, KeyStroke> layout_map(xkb_keymap* keymap);

// The map of the X server's current keyboard layout; empty when it cannot be read.
std::map<std::string, KeyStroke> current_layout_map();

}  // namespace pelorin::x11
