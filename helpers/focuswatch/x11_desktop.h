// The focus watcher's desktop on X11: applications are the processes that own
// the window list's client windows (x11/window_list.h), named by the one
// application identity (apps/app_identity.h); the front application owns the
// active window, and activation and hiding go to the window manager as EWMH
// and ICCCM client messages. Used on the main queue only; the idle times come
// from the input watch.
#pragma once

#include <functional>

#include "helpers/focuswatch/desktop.h"
#include "platform/x11/window_list.h"

namespace pelorin::focuswatch {

class X11Desktop final : public Desktop {
 public:
  // `idle` reads the idle times (the input watch's clock).
  X11Desktop(x11::XcbConnection& wm, std::function<IdleTimes()> idle) : wm_(wm), idle_(std::move(idle)) {}

  std::optional<AppInfo> frontmost() override;
  std::optional<AppInfo> application(std::int32_t pid) override;
  void activate(std::int32_t pid) override;
  void hide(std::int32_t pid) override;
  void unhide(std::int32_t pid) override;
  std::optional<Point> pointer() override;
  std::vector<WindowInfo> windows() override;
  std::optional<std::string> bundle_of(std::int32_t pid) override;
  IdleTimes idle() override { return idle_(); }

 private:
  std::optional<std::int32_t> pid_of(xcb_window_t window);
  // The managed windows of `pid`, front to back.
  std::vector<x11::ClientWindow> windows_of(std::int32_t pid);
  AppInfo identify(std::int32_t pid, const std::string& window_class);

  x11::XcbConnection& wm_;
  std::function<IdleTimes()> idle_;
};

}  // namespace pelorin::focuswatch
