// The real backends of the remote-control helper on X11: displays from XRandR,
// the window list from EWMH, capture through XShm/XComposite, applications as
// the processes that own client windows, accessibility through AT-SPI.
#pragma once

#include <memory>

#include "helpers/platform/x11/ewmh.h"
#include "helpers/platform/x11/xlib_display.h"
#include "helpers/remote/platform.h"

namespace pelorin::remote {

class X11Screen final : public Screen {
 public:
  X11Screen(x11::XDisplay& display, x11::XcbConnection& wm) : display_(display), wm_(wm) {}
  std::vector<Rect> displays() override;
  bool capture_allowed() override { return display_.ok(); }
  std::optional<image::Image> capture_region(const Rect& r) override;
  std::optional<image::Image> capture_window(std::uint32_t id) override;
  std::optional<std::vector<WindowEntry>> windows() override;

 private:
  x11::XDisplay& display_;
  x11::XcbConnection& wm_;
};

class X11Workspace final : public Workspace {
 public:
  explicit X11Workspace(x11::XcbConnection& wm) : wm_(wm) {}
  std::vector<App> running() override;
  std::optional<App> frontmost() override;
  std::int32_t own_pid() override;

 private:
  x11::XcbConnection& wm_;
};

class AtspiAccess final : public Access {
 public:
  bool trusted() override;
  bool prompt() override;
};

}  // namespace pelorin::remote
