// The displays of the X screen, from XRandR monitors: the primary monitor
// first, then the others in the server's order. Without XRandR monitors the
// whole root window is one display.
#pragma once

#include <string>
#include <vector>

#include "platform/x11/xlib_display.h"

namespace pelorin::x11 {

struct Monitor {
  int x = 0, y = 0, width = 0, height = 0;  // root coordinates, pixels
  bool primary = false;
  std::string name;
};

std::vector<Monitor> monitors(XDisplay& display);

}  // namespace pelorin::x11
