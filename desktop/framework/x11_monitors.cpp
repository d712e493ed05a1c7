// Monitors as RandR lists them, including monitors defined with
// `xrandr --setmonitor` that have no output of their own (a wide display split
// in two, for example), which GDK leaves out.
#include "desktop/framework/x11_monitors.h"

#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>

namespace pelorin::framework {

namespace {

// The work area of the current desktop (_NET_WORKAREA), in physical pixels.
std::optional<std::array<long, 4>> net_workarea(Display* d, Window root) {
  Atom workarea = XInternAtom(d, "_NET_WORKAREA", True);
  Atom current = XInternAtom(d, "_NET_CURRENT_DESKTOP", True);
  if (workarea == 0) return std::nullopt;
  long desktop = 0;
  Atom type;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (current != 0 && XGetWindowProperty(d, root, current, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after,
                                         &data) == Success && data) {
    if (n == 1 && format == 32) desktop = reinterpret_cast<long*>(data)[0];
    XFree(data);
    data = nullptr;
  }
  if (XGetWindowProperty(d, root, workarea, desktop * 4, 4, False, XA_CARDINAL, &type, &format, &n, &after, &data) !=
          Success || !data) {
    return std::nullopt;
  }
  std::optional<std::array<long, 4>> out;
  if (n == 4 && format == 32) {
    long* v = reinterpret_cast<long*>(data);
    out = std::array<long, 4>{v[0], v[1], v[2], v[3]};
  }
  XFree(data);
  return out;
}

}  // namespace

std::vector<Monitor> x11_monitors() {
  std::vector<Monitor> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return out;
  Display* d = gdk_x11_display_get_xdisplay(display);
  Window root = DefaultRootWindow(d);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XRRQueryExtension(d, &event_base, &error_base) || !XRRQueryVersion(d, &major, &minor) ||
      major * 100 + minor < 105) {
    return out;
  }
  int n = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(d, root, True, &n);
  if (!monitors) return out;
  int scale = std::max(1, gdk_window_get_scale_factor(gdk_get_default_root_window()));
  auto work = net_workarea(d, root);
  for (int i = 0; i < n; ++i) {
    const XRRMonitorInfo& m = monitors[i];
    long x0 = m.x, y0 = m.y, x1 = m.x + m.width, y1 = m.y + m.height;
    long wx0 = x0, wy0 = y0, wx1 = x1, wy1 = y1;
    if (work) {
      wx0 = std::max(x0, (*work)[0]);
      wy0 = std::max(y0, (*work)[1]);
      wx1 = std::min(x1, (*work)[0] + (*work)[2]);
      wy1 = std::min(y1, (*work)[1] + (*work)[3]);
      if (wx1 <= wx0 || wy1 <= wy0) wx0 = x0, wy0 = y0, wx1 = x1, wy1 = y1;
    }
    Monitor out_m{int(x0 / scale),           int(y0 / scale),           int(m.width / scale),
                  int(m.height / scale),     int(wx0 / scale),          int(wy0 / scale),
                  int((wx1 - wx0) / scale),  int((wy1 - wy0) / scale),  double(scale), ""};
    if (char* name = XGetAtomName(d, m.name)) {
      out_m.name = name;
      XFree(name);
    }
    out.push_back(out_m);
  }
  XRRFreeMonitors(monitors);
  return out;
}

}  // namespace pelorin::framework
