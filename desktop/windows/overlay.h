// Floating windows above the user's work, and the choice of the monitor the
// user is working on.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/framework/app.h"

namespace pelorin::desktop {

// One display in logical pixels of the global space (origin at the top-left of
// the primary display, y downwards).
struct MonitorRect {
  double frame_x = 0, frame_y = 0, frame_w = 0, frame_h = 0;
  double work_x = 0, work_y = 0, work_w = 0, work_h = 0;
};

struct Point {
  double x = 0, y = 0;
};

// The monitor the user works on: the first whose frame holds the front
// window's centre, else the cursor; else the one nearest to that point (the
// earliest among equals); with no point, the one at (0, 0), else the first.
std::optional<std::size_t> pick_active_monitor(const std::vector<MonitorRect>& monitors,
                                               std::optional<Point> front, std::optional<Point> cursor);

// A framework monitor as a MonitorRect (the framework already gives logical pixels).
MonitorRect monitor_rect(const framework::Monitor& monitor);

std::vector<MonitorRect> list_monitors(framework::App& app);
std::optional<Point> cursor_logical_position(framework::App& app);

// The centre of the active window of another application or of ours, when it
// is an ordinary (not kept-above) window of at least 80 x 60; none otherwise.
std::optional<Point> frontmost_window_center();

// Front-window candidate as the window manager reports it.
struct WindowBounds {
  std::optional<double> x, y, width, height;
  bool above = false;  // kept above ordinary windows
};
std::optional<Point> window_center(const WindowBounds& bounds);

// Keeps the window above others, on every workspace, out of taskbars and pagers.
void make_overlay_window(framework::App& app, const std::string& label);
void set_window_alpha(framework::App& app, const std::string& label, double alpha);

// The desktop's reduce-motion setting (animations turned off).
bool reduce_motion();

}  // namespace pelorin::desktop
