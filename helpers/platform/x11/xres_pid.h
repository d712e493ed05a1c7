// The process that created a window, as the X server knows it (the X
// resource extension's client ids). It answers for windows that set no
// _NET_WM_PID, but only for clients on this machine.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <optional>

namespace pelorin::x11 {

// None when the extension is missing, the window has gone or the client's
// process is unknown.
std::optional<pid_t> client_pid(Display* display, Window window);

}  // namespace pelorin::x11
