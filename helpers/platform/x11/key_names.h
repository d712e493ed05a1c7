// The named keys requests and remote input use, each with its virtual key
// code (the ANSI keyboard codes callers send) and the X keysym that stands for
// it here; and the modifier names with their event flags. One table, shared by
// every helper that turns key names or codes into X key presses.
#pragma once

#include <X11/X.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace pelorin::x11 {

struct NamedKey {
  std::string_view name;
  std::uint16_t virtual_code;
  KeySym keysym;
};

// The 63 names ("a".."z", "0".."9", "return", "enter", "tab", "space", "delete",
// "escape", the arrows, "home", "end", "pageup", "pagedown", "forwarddelete", "f1".."f12").
std::span<const NamedKey> named_keys();
const NamedKey* find_named_key(std::string_view name);        // exact, lower case
const NamedKey* find_virtual_code(std::uint16_t virtual_code);  // the table's entry for a code

// The keysym of any virtual key code callers send for a whole ANSI keyboard:
// the named keys above, the modifier keys (Command and Control both stand for
// Control, Option for Alt), punctuation, the keypad, F13..F20, the volume keys.
// NoSymbol for a code without a key here.
KeySym virtual_keysym(std::uint16_t virtual_code);

// Virtual key codes of the modifier keys.
inline constexpr std::uint16_t kVkCommand = 0x37, kVkShift = 0x38, kVkOption = 0x3A, kVkControl = 0x3B;

// Event flags of the modifier names.
inline constexpr std::uint64_t kFlagShift = 0x20000;
inline constexpr std::uint64_t kFlagControl = 0x40000;
inline constexpr std::uint64_t kFlagOption = 0x80000;
inline constexpr std::uint64_t kFlagCommand = 0x100000;

// The flag of "cmd", "shift", "option" or "ctrl"; none for any other name.
std::optional<std::uint64_t> modifier_flag(std::string_view name);

// The X modifier keys pressed for `flags`, in press order. "cmd" is the
// shortcut key of this desktop, Control; "option" is Alt.
struct ModifierKeys {
  KeySym keys[4];
  int count = 0;
};
ModifierKeys modifier_keysyms(std::uint64_t flags);

}  // namespace pelorin::x11
