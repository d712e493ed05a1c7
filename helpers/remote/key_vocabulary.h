// The key vocabulary of remote input, in both modes: the virtual key codes
// callers send (those of an ANSI keyboard), the key names requests use, the
// modifier names with their event flags, and which modifier keys a set of
// flags presses ("cmd" is this desktop's shortcut key, Control). The input
// port turns virtual codes into keys of the desktop; the logic decides every
// key that goes down and up, modifiers included.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace pelorin::remote {

struct NamedKey {
  std::string_view name;
  std::uint16_t virtual_code;
};

// The 63 names ("a".."z", "0".."9", "return", "enter", "tab", "space", "delete",
// "escape", the arrows, "home", "end", "pageup", "pagedown", "forwarddelete", "f1".."f12").
std::span<const NamedKey> named_keys();
const NamedKey* find_named_key(std::string_view name);  // exact, lower case

// Virtual key codes the logic presses itself.
inline constexpr std::uint16_t kVkReturn = 0x24, kVkDelete = 0x33;
inline constexpr std::uint16_t kVkCommand = 0x37, kVkShift = 0x38, kVkOption = 0x3A, kVkControl = 0x3B;

// Event flags of the modifier names.
inline constexpr std::uint64_t kFlagShift = 0x20000;
inline constexpr std::uint64_t kFlagControl = 0x40000;
inline constexpr std::uint64_t kFlagOption = 0x80000;
inline constexpr std::uint64_t kFlagCommand = 0x100000;

// The flag of "cmd", "shift", "option" or "ctrl"; none for any other name.
std::optional<std::uint64_t> modifier_flag(std::string_view name);

// The modifier keys `flags` press, in press order: Control for "cmd" and
// "ctrl" (once for both), Shift, then Option.
std::vector<std::uint16_t> modifier_keys(std::uint64_t flags);

}  // namespace pelorin::remote
