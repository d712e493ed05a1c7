#include "platform/x11/monitors.h"

#include <X11/extensions/Xrandr.h>

#include <algorithm>

namespace pelorin::x11 {

std::vector<Monitor> monitors(XDisplay& display) {
  std::vector<Monitor> out;
  int event_base = 0, error_base = 0;
  if (XRRQueryExtension(display.get(), &event_base, &error_base)) {
    int count = 0;
    XRRMonitorInfo* info = XRRGetMonitors(display.get(), display.root(), True, &count);
    for (int i = 0; info && i < count; ++i) {
      Monitor m{info[i].x, info[i].y, info[i].width, info[i].height, info[i].primary != 0, {}};
      if (char* name = XGetAtomName(display.get(), info[i].name)) {
        m.name = name;
        XFree(name);
      }
      out.push_back(std::move(m));
    }
    if (info) XRRFreeMonitors(info);
  }
  std::stable_partition(out.begin(), out.end(), [](const Monitor& m) { return m.primary; });
  if (out.empty()) out.push_back(Monitor{0, 0, display.width(), display.height(), true, "screen"});
  return out;
}

}  // namespace pelorin::x11
