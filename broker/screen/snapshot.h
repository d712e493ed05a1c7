// The repaint text of a screen (see snapshot_screen in screen.h) and its parts.
#pragma once

#include <cstddef>
#include <string>

#include "broker/screen/screen.h"

namespace pelorin::screen {

// Largest repaint text before the oldest compact history rows are left out.
inline constexpr std::size_t kSnapshotSizeCap = 8388608;

// The mode suffix: the terminal modes a client must switch on (or wrap off).
std::string mode_suffix(const Screen& screen);

// The repaint text with a given size cap (snapshot_screen uses kSnapshotSizeCap).
std::string snapshot_screen_capped(const Screen& screen, std::size_t cap);

}  // namespace pelorin::screen
