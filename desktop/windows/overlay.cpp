/*
 * Picks the monitor the user is working on and converts framework and window-manager data into the
 * shapes that choice uses, plus thin calls for overlay flags, window alpha and the desktop's
 * animation setting. pick_active_monitor takes the MonitorRects from list_monitors and up to two
 * points: the front window's centre from frontmost_window_center, filtered by window_center, and
 * the cursor from cursor_logical_position. reduce_motion reads the GTK setting on the main thread
 * through call_on_main.
 */
#include "desktop/windows/overlay.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "desktop/windows/desktop_windows.h"
#include "desktop/framework/main_thread.h"

namespace pelorin::desktop {

namespace {

// Half-open test: left and top edges belong to the monitor, right and bottom edges do not, so a
// point on the edge shared by two touching monitors lands in only one of them.
bool contains(const MonitorRect& m, Point p) {
  return m.frame_x <= p.x && p.x < m.frame_x + m.frame_w && m.frame_y <= p.y && p.y < m.frame_y + m.frame_h;
}

double distance_squared(const MonitorRect& m, Point p) {
  // Gap along each axis from the point to the frame, 0 when the point lies within that axis's
  // span; frame x 0..100 and p.x 250 give max(-250, 0, 150) = 150.
  double dx = std::max({m.frame_x - p.x, 0.0, p.x - (m.frame_x + m.frame_w)});
  double dy = std::max({m.frame_y - p.y, 0.0, p.y - (m.frame_y + m.frame_h)});
  return dx * dx + dy * dy;
}

}  // namespace

std::optional<std::size_t> pick_active_monitor(const std::vector<MonitorRect>& monitors,
                                               std::optional<Point> front, std::optional<Point> cursor) {
  if (monitors.empty()) return std::nullopt;
  // Every monitor is tried with the front point before the cursor is tried, so the front window
  // wins even when the cursor is on another monitor.
  for (const auto& point : {front, cursor}) {
    if (!point) continue;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
      if (contains(monitors[i], *point)) return i;
    }
  }
  // Neither point lies in a frame: the nearest monitor to the front point, or to the cursor when
  // there is no front point; strict < keeps the earliest of equally near monitors.
  std::optional<Point> reference = front ? front : cursor;
  if (reference) {
    if (monitors.size() == 1) return 0;
    std::size_t best = 0;
    double best_distance = distance_squared(monitors[0], *reference);
    for (std::size_t i = 1; i < monitors.size(); ++i) {
      double d = distance_squared(monitors[i], *reference);
      if (d < best_distance) {
        best = i;
        best_distance = d;
      }
    }
    return best;
  }
  // No point at all: the monitor whose frame starts at the global origin, else index 0.
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    if (monitors[i].frame_x == 0 && monitors[i].frame_y == 0) return i;
  }
  return 0;
}

MonitorRect monitor_rect(const framework::Monitor& m) {
  return MonitorRect{double(m.x),      double(m.y),      double(m.width),      double(m.height),
                     double(m.work_x), double(m.work_y), double(m.work_width), double(m.work_height)};
}

std::vector<MonitorRect> list_monitors(framework::App& app) {
  std::vector<MonitorRect> out;
  for (const auto& m : app.monitors()) out.push_back(monitor_rect(m));
  return out;
}

std::optional<Point> cursor_logical_position(framework::App& app) {
  auto p = app.cursor_position();
  if (!p) return std::nullopt;
  return Point{double(p->x), double(p->y)};
}

std::optional<Point> window_center(const WindowBounds& b) {
  // A window without a width or height, or one kept above, is no candidate; a missing x or y
  // counts as 0.
  if (b.above || !b.height || !b.width) return std::nullopt;
  double x = b.x.value_or(0), y = b.y.value_or(0);
  if (*b.width < 80 || *b.height < 60) return std::nullopt;
  return Point{x + *b.width * 0.5, y + *b.height * 0.5};
}

std::optional<Point> frontmost_window_center() {
  auto geometry = active_window_geometry();
  if (!geometry) return std::nullopt;
  return window_center({geometry->x, geometry->y, geometry->width, geometry->height, geometry->above});
}

void make_overlay_window(framework::App& app, const std::string& label) { app.make_overlay(label); }

void set_window_alpha(framework::App& app, const std::string& label, double alpha) { app.set_alpha(label, alpha); }

bool reduce_motion() {
  // When call_on_main yields nothing, or there are no default settings, reduce motion counts as
  // off.
  return framework::call_on_main([] {
           GtkSettings* settings = gtk_settings_get_default();
           if (!settings) return false;
           gboolean animations = TRUE;
           g_object_get(settings, "gtk-enable-animations", &animations, nullptr);
           return !animations;
         })
      .value_or(false);
}

}  // namespace pelorin::desktop
