// Window-manager (EWMH) queries over an XcbConnection: the managed windows in
// stacking order, their process, title, class, geometry and states, the
// active window, and requests to the window manager (client messages such as
// activation as a pager makes it). Every query answers "none" or empty for a
// window that vanished.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/xcb_connection.h"

namespace pelorin::x11 {

struct Frame {
  double x = 0, y = 0, width = 0, height = 0;  // root coordinates
  bool operator==(const Frame&) const = default;
};

std::optional<xcb_window_t> active_window(XcbConnection& x);
// _NET_CLIENT_LIST_STACKING, bottom-most first (as the window manager keeps it).
std::vector<xcb_window_t> client_list_stacking(XcbConnection& x);
std::optional<pid_t> window_pid(XcbConnection& x, xcb_window_t window);
// _NET_WM_NAME (UTF-8), else WM_NAME; none when neither is set.
std::optional<std::string> window_title(XcbConnection& x, xcb_window_t window);
// The class part of WM_CLASS (the second string); none when unset.
std::optional<std::string> window_class(XcbConnection& x, xcb_window_t window);
// The client area in root coordinates; none unless the window is viewable.
std::optional<Frame> window_frame(XcbConnection& x, xcb_window_t window);
// The window's _NET_WM_STATE includes the state atom `state_name`.
bool window_has_state(XcbConnection& x, xcb_window_t window, const char* state_name);
// The workspace the window manager has put the window on (_NET_WM_DESKTOP;
// 0xFFFFFFFF: every workspace); none when unset, as for a withdrawn window.
std::optional<std::uint32_t> window_workspace(XcbConnection& x, xcb_window_t window);
// The first atom of _NET_WM_WINDOW_TYPE, by name ("_NET_WM_WINDOW_TYPE_DOCK"...); none when unset.
std::optional<std::string> window_type(XcbConnection& x, xcb_window_t window);
// Sends the window manager a request about `window`: a 32-bit client message
// of type `type` ("_NET_ACTIVE_WINDOW", "WM_CHANGE_STATE"...) to the root
// window, where window managers listen. Not flushed, so that several go out together.
void send_to_window_manager(XcbConnection& x, xcb_window_t window, const char* type, std::uint32_t data0,
                            std::uint32_t data1 = 0);
// Asks the window manager to activate `window`, as a pager would (flushed).
void request_activation(XcbConnection& x, xcb_window_t window);
// Asks the window manager to move `window`, a window it manages, to
// `workspace` (0xFFFFFFFF: every workspace), as the window's application
// would (not flushed).
void request_workspace(XcbConnection& x, xcb_window_t window, std::uint32_t workspace);
// Asks the window manager to add the state `state_name`
// ("_NET_WM_STATE_ABOVE"...) to `window`, a window it manages, as the
// window's application would (not flushed).
void request_state(XcbConnection& x, xcb_window_t window, const char* state_name);
// Asks the window manager to raise `window` to the top of its layer, as a
// pager would, without activating it (not flushed).
void request_raise(XcbConnection& x, xcb_window_t window);

}  // namespace pelorin::x11
