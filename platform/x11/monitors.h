// The displays of the X screen, from XRandR 1.5 monitors. These include
// monitors defined with `xrandr --setmonitor` that have no output of their own
// (a wide display split in two, for example), which GDK leaves out. Works on
// any Xlib connection, the helpers' XDisplay or the one GDK opened for the
// shell; nothing here installs an error handler.
#pragma once

#include <optional>
#include <string>
#include <vector>

// Xlib's connection, declared as Xlib does so that this header does not bring
// in Xlib's macros (None, Bool, Status...), which clash with other headers.
struct _XDisplay;
using Display = _XDisplay;

namespace pelorin::x11 {

// Long, as the window manager's values come as 32-bit cardinals.
struct Area {
  long x = 0, y = 0, width = 0, height = 0;  // root coordinates, pixels
  bool operator==(const Area&) const = default;
};

struct Monitor {
  int x = 0, y = 0, width = 0, height = 0;  // root coordinates, pixels
  bool primary = false;
  std::string name;
  bool operator==(const Monitor&) const = default;
};

// Callers that number displays want the main one first; the shell lists them
// as the server does.
enum class MonitorOrder {
  primary_first,  // the primary monitor, then the others in the server's order
  server,         // as the server lists them
};

std::vector<Monitor> in_order(std::vector<Monitor> monitors, MonitorOrder order);

// The RandR 1.5 monitors; empty when the server has no RandR 1.5 or lists none.
std::vector<Monitor> randr_monitors(Display* display, MonitorOrder order);
// randr_monitors(), else the whole root window as one primary display named "screen".
std::vector<Monitor> monitors_or_whole_screen(Display* display, MonitorOrder order);

// The work area the window manager publishes for the current desktop
// (_NET_WORKAREA); none when it publishes none.
std::optional<Area> net_work_area(Display* display);
// The part of `monitor` inside the work area: the whole monitor when there is
// no work area or the two do not overlap (a work area that misses a monitor
// says nothing about that monitor).
Area work_area_of(const Monitor& monitor, const std::optional<Area>& work_area);

}  // namespace pelorin::x11
