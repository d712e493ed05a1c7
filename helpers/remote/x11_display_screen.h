// The screen on the Xlib display alone: displays from XRandR, pixels through
// XShm (XComposite for one window). It reads no window list; X11Screen
// (x11_platform.h) adds that. The helper's start serves its screen
// operations with this, without the window-manager connection.
#pragma once

#include "platform/x11/xlib_display.h"
#include "helpers/remote/platform.h"

namespace pelorin::remote {

class X11DisplayScreen : public Screen {
 public:
  explicit X11DisplayScreen(x11::XDisplay& display) : display_(display) {}
  std::vector<Rect> displays() override;
  bool capture_allowed() override { return display_.ok(); }
  std::optional<image::Image> capture_region(const Rect& r) override;
  // Encoded straight from the shared-memory capture, without a copy.
  std::optional<std::string> capture_region_jpeg(const Rect& r, int quality) override;
  std::optional<image::Image> capture_window(std::uint32_t id) override;
  // No window list without the window manager's connection: none.
  std::optional<std::vector<WindowEntry>> windows() override { return std::nullopt; }

 protected:
  x11::XDisplay& display_;
};

}  // namespace pelorin::remote
