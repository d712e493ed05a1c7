// The platform's RandR monitor list, in the order the server gives it, with
// each monitor's share of the work area, in GDK's logical pixels.
#include "desktop/framework/x11_monitors.h"

#include <gdk/gdkx.h>

#include <algorithm>

#include "platform/x11/monitors.h"

namespace pelorin::framework {

std::vector<Monitor> x11_monitors() {
  std::vector<Monitor> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return out;
  Display* d = gdk_x11_display_get_xdisplay(display);
  auto monitors = x11::randr_monitors(d, x11::MonitorOrder::server);
  if (monitors.empty()) return out;
  int scale = std::max(1, gdk_window_get_scale_factor(gdk_get_default_root_window()));
  auto work_area = x11::net_work_area(d);
  for (const auto& m : monitors) {
    x11::Area work = x11::work_area_of(m, work_area);
    out.push_back(Monitor{m.x / scale, m.y / scale, m.width / scale, m.height / scale, int(work.x / scale),
                          int(work.y / scale), int(work.width / scale), int(work.height / scale), double(scale),
                          m.name});
  }
  return out;
}

}  // namespace pelorin::framework
