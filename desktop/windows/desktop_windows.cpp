/*
 * Answers questions about the active window by opening a fresh X connection for each call and
 * asking the x11 helpers. Any step that fails (no connection, no active window, no frame) returns
 * none, and request_activation does nothing when no connection opens.
 */
#include "desktop/windows/desktop_windows.h"

#include "platform/x11/ewmh.h"
#include "platform/x11/window_list.h"

namespace pelorin::desktop {

std::optional<ActiveWindow> active_window() {
  x11::XcbConnection x;
  if (!x.ok()) return std::nullopt;
  auto window = x11::active_window(x);
  if (!window) return std::nullopt;
  return ActiveWindow{*window, x11::window_process(x, *window)};
}

std::optional<ActiveWindowGeometry> active_window_geometry() {
  x11::XcbConnection x;
  if (!x.ok()) return std::nullopt;
  auto window = x11::active_window(x);
  if (!window) return std::nullopt;
  auto frame = x11::window_frame(x, *window);
  if (!frame) return std::nullopt;
  // above is true when the window carries _NET_WM_STATE_ABOVE, so a window kept on top reports it.
  return ActiveWindowGeometry{frame->x, frame->y, frame->width, frame->height,
                              x11::window_has_state(x, *window, "_NET_WM_STATE_ABOVE")};
}

void request_activation(std::uint32_t window) {
  x11::XcbConnection x;
  if (x.ok()) x11::request_activation(x, window);
}

}  // namespace pelorin::desktop
