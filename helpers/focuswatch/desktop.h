// What the focus watcher needs of the desktop, as one interface: the real one
// is X11 (x11_desktop.h), tests use a recording double. Every method runs on
// the watcher's main queue. Process ids below 1 name no application: the
// callers never pass them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "helpers/focuswatch/app_info.h"

namespace pelorin::focuswatch {

struct Point {
  double x = 0, y = 0;
};

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool contains(Point p) const { return p.x >= x && p.y >= y && p.x < x + width && p.y < y + height; }
};

// Window layers as the click-owner rule knows them: ordinary windows, the
// status bar (panels and docks), and anything floating above them.
inline constexpr int kNormalLayer = 0;
inline constexpr int kStatusBarLayer = 25;
inline constexpr int kOverlayLayer = 101;

// One on-screen window, as the window list gives it.
struct WindowInfo {
  std::optional<Rect> bounds;       // none when the window has no usable geometry
  std::optional<double> alpha;      // none when the window sets no opacity
  std::optional<std::int32_t> pid;  // its owner process, when known
  int layer = kNormalLayer;
};

// Seconds since the last input of each kind.
struct IdleTimes {
  double mouse = 0;  // a mouse button pressed or released
  double key = 0;    // a key pressed (modifier keys excluded)
  double flags = 0;  // a modifier key pressed or released
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  // The application of the active window; none when no window is active.
  virtual std::optional<AppInfo> frontmost() = 0;
  // The running application with process id `pid` (one that owns a window).
  virtual std::optional<AppInfo> application(std::int32_t pid) = 0;
  // Asks the window manager to bring the application's front window forward.
  virtual void activate(std::int32_t pid) = 0;
  // Minimizes every window of the application.
  virtual void hide(std::int32_t pid) = 0;
  // Gives back the application's minimized windows without giving it the front.
  virtual void unhide(std::int32_t pid) = 0;

  // The pointer's position in root coordinates; none when it cannot be read.
  virtual std::optional<Point> pointer() = 0;
  // The on-screen windows, front to back (desktop backgrounds left out).
  virtual std::vector<WindowInfo> windows() = 0;
  // The identifier of the application with that process id, if any.
  virtual std::optional<std::string> bundle_of(std::int32_t pid) = 0;
  virtual IdleTimes idle() = 0;
};

// The process id of the frontmost application; none when there is none (never 0).
inline std::optional<std::int32_t> front_pid(Desktop& desktop) {
  auto front = desktop.frontmost();
  if (!front) return std::nullopt;
  return front->pid;
}

}  // namespace pelorin::focuswatch
