// Monitors of an X11 display as RandR 1.5 lists them (platform/x11/monitors),
// in logical pixels (main thread). Empty when the display is not X11 or has
// no RandR 1.5; the caller then asks GDK.
#pragma once

#include <vector>

#include "desktop/framework/app.h"

namespace pelorin::framework {

std::vector<Monitor> x11_monitors();

}  // namespace pelorin::framework
