#include "platform/x11/monitors.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>

namespace pelorin::x11 {

namespace {

// RandR 1.5 brought monitors (RRGetMonitors).
bool has_randr_monitors(Display* display) {
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  return XRRQueryExtension(display, &event_base, &error_base) && XRRQueryVersion(display, &major, &minor) &&
         major * 100 + minor >= 105;
}

}  // namespace

std::vector<Monitor> in_order(std::vector<Monitor> monitors, MonitorOrder order) {
  if (order == MonitorOrder::primary_first) {
    std::stable_partition(monitors.begin(), monitors.end(), [](const Monitor& m) { return m.primary; });
  }
  return monitors;
}

std::vector<Monitor> randr_monitors(Display* display, MonitorOrder order) {
  std::vector<Monitor> out;
  if (!has_randr_monitors(display)) return out;
  int count = 0;
  XRRMonitorInfo* info = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
  for (int i = 0; info && i < count; ++i) {
    Monitor m{info[i].x, info[i].y, info[i].width, info[i].height, info[i].primary != 0, {}};
    if (char* name = XGetAtomName(display, info[i].name)) {
      m.name = name;
      XFree(name);
    }
    out.push_back(std::move(m));
  }
  if (info) XRRFreeMonitors(info);
  return in_order(std::move(out), order);
}

std::vector<Monitor> monitors_or_whole_screen(Display* display, MonitorOrder order) {
  auto out = randr_monitors(display, order);
  if (out.empty()) {
    int screen = DefaultScreen(display);
    out.push_back(Monitor{0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen), true, "screen"});
  }
  return out;
}

std::optional<Area> net_work_area(Display* display) {
  Window root = DefaultRootWindow(display);
  Atom workarea = XInternAtom(display, "_NET_WORKAREA", True);
  Atom current = XInternAtom(display, "_NET_CURRENT_DESKTOP", True);
  if (workarea == None) return std::nullopt;
  long desktop = 0;
  Atom type;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (current != None &&
      XGetWindowProperty(display, root, current, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) ==
          Success &&
      data) {
    if (n == 1 && format == 32) desktop = reinterpret_cast<long*>(data)[0];
    XFree(data);
    data = nullptr;
  }
  // Four values per desktop: x, y, width, height.
  if (XGetWindowProperty(display, root, workarea, desktop * 4, 4, False, XA_CARDINAL, &type, &format, &n, &after,
                         &data) != Success ||
      !data) {
    return std::nullopt;
  }
  std::optional<Area> out;
  if (n == 4 && format == 32) {
    long* v = reinterpret_cast<long*>(data);
    out = Area{v[0], v[1], v[2], v[3]};
  }
  XFree(data);
  return out;
}

Area work_area_of(const Monitor& monitor, const std::optional<Area>& work_area) {
  Area whole{monitor.x, monitor.y, monitor.width, monitor.height};
  if (!work_area) return whole;
  long x0 = std::max(whole.x, work_area->x);
  long y0 = std::max(whole.y, work_area->y);
  long x1 = std::min(whole.x + whole.width, work_area->x + work_area->width);
  long y1 = std::min(whole.y + whole.height, work_area->y + work_area->height);
  if (x1 <= x0 || y1 <= y0) return whole;
  return Area{x0, y0, x1 - x0, y1 - y0};
}

}  // namespace pelorin::x11
