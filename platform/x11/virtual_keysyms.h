// The X keysym that stands here for each virtual key code callers send for a
// whole ANSI keyboard: letters, digits, punctuation, the modifier keys
// (Command and Control both stand for Control, Option for Alt), the keypad,
// F1..F20, the editing and arrow keys, the volume keys. The vocabulary of
// those codes, their names and the modifier flags lives with the input logic
// (helpers/remote/key_vocabulary.h); this is only its X side.
#pragma once

#include <X11/X.h>

#include <cstdint>

namespace pelorin::x11 {

// NoSymbol for a code without a key here.
KeySym virtual_keysym(std::uint16_t virtual_code);

}  // namespace pelorin::x11
