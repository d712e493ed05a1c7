#include "helpers/platform/x11/xres_pid.h"

#include <X11/extensions/XRes.h>

namespace pelorin::x11 {

std::optional<pid_t> client_pid(Display* display, Window window) {
  int event_base = 0, error_base = 0;
  if (!display || !XResQueryExtension(display, &event_base, &error_base)) return std::nullopt;
  XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  if (XResQueryClientIds(display, 1, &spec, &count, &values) != Success) return std::nullopt;
  std::optional<pid_t> pid;
  for (long i = 0; i < count && !pid; ++i) {
    pid_t p = XResGetClientPid(&values[i]);
    if (p > 0) pid = p;
  }
  XResClientIdsDestroy(count, values);
  return pid;
}

}  // namespace pelorin::x11
