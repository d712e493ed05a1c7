#include "desktop/overlay.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gtk/gtk.h>

#include <algorithm>

#include "desktop/framework/main_thread.h"

namespace pelorin::desktop {

namespace {

bool contains(const MonitorRect& m, Point p) {
  return m.frame_x <= p.x && p.x < m.frame_x + m.frame_w && m.frame_y <= p.y && p.y < m.frame_y + m.frame_h;
}

double distance_squared(const MonitorRect& m, Point p) {
  double dx = std::max({m.frame_x - p.x, 0.0, p.x - (m.frame_x + m.frame_w)});
  double dy = std::max({m.frame_y - p.y, 0.0, p.y - (m.frame_y + m.frame_h)});
  return dx * dx + dy * dy;
}

}  // namespace

std::optional<std::size_t> pick_active_monitor(const std::vector<MonitorRect>& monitors,
                                               std::optional<Point> front, std::optional<Point> cursor) {
  if (monitors.empty()) return std::nullopt;
  for (const auto& point : {front, cursor}) {
    if (!point) continue;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
      if (contains(monitors[i], *point)) return i;
    }
  }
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
  if (b.above || !b.height || !b.width) return std::nullopt;
  double x = b.x.value_or(0), y = b.y.value_or(0);
  if (*b.width < 80 || *b.height < 60) return std::nullopt;
  return Point{x + *b.width * 0.5, y + *b.height * 0.5};
}

namespace {

// One property of `window` as a list of longs (Xlib's 32-bit format), or empty.
std::vector<long> long_property(Display* display, Window window, const char* name, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<long> values;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False, type, &actual, &format,
                         &count, &after, &data) == Success &&
      data && format == 32) {
    auto* longs = reinterpret_cast<long*>(data);
    values.assign(longs, longs + count);
  }
  if (data) XFree(data);
  return values;
}

}  // namespace

std::optional<Point> frontmost_window_center() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return std::nullopt;
  std::optional<Point> result;
  Window root = DefaultRootWindow(display);
  auto active = long_property(display, root, "_NET_ACTIVE_WINDOW", XA_WINDOW);
  if (!active.empty() && active[0] != 0) {
    Window window = static_cast<Window>(active[0]);
    WindowBounds bounds;
    Atom above = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
    for (long state : long_property(display, window, "_NET_WM_STATE", XA_ATOM)) {
      if (static_cast<Atom>(state) == above) bounds.above = true;
    }
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable) {
      int x = 0, y = 0;
      Window child = None;
      XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);
      bounds.x = x;
      bounds.y = y;
      bounds.width = attributes.width;
      bounds.height = attributes.height;
      result = window_center(bounds);
    }
  }
  XCloseDisplay(display);
  return result;
}

void make_overlay_window(framework::App& app, const std::string& label) { app.make_overlay(label); }

void set_window_alpha(framework::App& app, const std::string& label, double alpha) { app.set_alpha(label, alpha); }

bool reduce_motion() {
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
