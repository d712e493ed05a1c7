// Internal state of a Screen (temporary stand-in until the emulator is wired in).
#pragma once

#include <cstdint>

#include "broker/screen/screen.h"

namespace pelorin::screen {

struct ScreenState {
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
};

}  // namespace pelorin::screen
