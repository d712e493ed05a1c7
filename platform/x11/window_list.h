// The one list of the desktop's windows, shared by every helper: the window
// manager's client windows (_NET_CLIENT_LIST_STACKING) front to back, desktop
// backgrounds left out. Each carries its process (_NET_WM_PID, else the X
// resource extension's client id, so programs that set no _NET_WM_PID are
// listed too), its bounds with the window manager's frame counted (a click on
// a title bar lands on the window), its client area, and one classification
// of its kind; each helper maps the kind to its own wire values.
//
// client_window() is the logic, tested on the raw facts; client_windows()
// reads those facts from the X server.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/ewmh.h"
#include "platform/x11/xcb_connection.h"

namespace pelorin::x11 {

enum class WindowKind {
  normal,    // an ordinary application window (normal or dialog type, or none)
  above,     // an ordinary window the user keeps above the others
  floating,  // menus, tool tips, notifications, splash screens, utility and tool windows
  panel,     // docks and panels
};

struct ClientWindow {
  xcb_window_t id = 0;
  std::optional<pid_t> pid;      // none when neither source knows it
  std::optional<Frame> bounds;   // frame counted; none unless the window is viewable
  std::optional<Frame> content;  // the client area; none unless viewable
  WindowKind kind = WindowKind::normal;
  std::optional<double> alpha;   // none when the window sets no opacity
  bool minimized = false;        // _NET_WM_STATE_HIDDEN
  bool kept_below = false;       // _NET_WM_STATE_BELOW: the window manager stacks it under the ordinary windows
  std::string window_class;      // the class part of WM_CLASS, "" when unset
  std::string title;             // "" when unset
  bool operator==(const ClientWindow&) const = default;
};

// What the X server says about one client window.
struct WindowFacts {
  xcb_window_t id = 0;
  std::optional<std::string> type;            // first _NET_WM_WINDOW_TYPE, by name
  std::vector<std::string> states;            // _NET_WM_STATE, by name
  std::optional<Frame> client;                // viewable client area
  std::vector<std::uint32_t> frame_extents;   // _NET_FRAME_EXTENTS: left, right, top, bottom
  std::vector<std::uint32_t> opacity;         // _NET_WM_WINDOW_OPACITY
  std::optional<pid_t> wm_pid;                // _NET_WM_PID
  std::optional<pid_t> client_pid;            // the X resource extension's answer
  std::optional<std::string> window_class;
  std::optional<std::string> title;
};

// The list entry of one window; none for a desktop background.
std::optional<ClientWindow> client_window(const WindowFacts& facts);

// The managed windows front to back (minimized ones too, without bounds);
// empty when the window manager publishes no list.
std::vector<ClientWindow> client_windows(XcbConnection& x);

// The process of one window: _NET_WM_PID, else the X resource extension's.
std::optional<pid_t> window_process(XcbConnection& x, xcb_window_t window);

}  // namespace pelorin::x11
