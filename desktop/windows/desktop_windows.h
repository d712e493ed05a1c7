// Questions about other applications' windows, asked of the window manager
// over a connection of our own. Errors (a window that vanished, no display)
// come back as "none"; nothing here can end the process. Any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace pelorin::desktop {

struct ActiveWindow {
  std::uint32_t id = 0;
  std::optional<pid_t> pid;  // x11::window_process: _NET_WM_PID, else the X server's client id
};

std::optional<ActiveWindow> active_window();

struct ActiveWindowGeometry {
  double x = 0, y = 0, width = 0, height = 0;  // in root coordinates
  bool above = false;                           // kept above ordinary windows
};
std::optional<ActiveWindowGeometry> active_window_geometry();

// Asks the window manager to activate `window`, as a pager would.
void request_activation(std::uint32_t window);

}  // namespace pelorin::desktop
