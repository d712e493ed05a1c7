// The process that created a window, as the X server knows it (the X
// resource extension's client ids). It answers for windows that set no
// _NET_WM_PID, but only for clients on this machine.
#pragma once

#include <sys/types.h>

#include <optional>

#include "platform/x11/xcb_connection.h"

namespace pelorin::x11 {

// None when the extension is missing, the window has gone or the client's
// process is unknown.
std::optional<pid_t> client_pid(XcbConnection& x, xcb_window_t window);

}  // namespace pelorin::x11
