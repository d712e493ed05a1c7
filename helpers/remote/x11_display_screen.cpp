#include "helpers/remote/x11_display_screen.h"

#include <cmath>

#include "platform/image/jpeg.h"
#include "platform/x11/capture.h"
#include "platform/x11/monitors.h"

namespace pelorin::remote {

std::vector<Rect> X11DisplayScreen::displays() {
  std::vector<Rect> out;
  if (!display_.ok()) return out;
  for (const auto& m : x11::monitors_or_whole_screen(display_.get(), x11::MonitorOrder::primary_first)) {
    out.push_back(Rect{double(m.x), double(m.y), double(m.width), double(m.height)});
  }
  return out;
}

std::optional<image::Image> X11DisplayScreen::capture_region(const Rect& r) {
  if (!display_.ok()) return std::nullopt;
  return x11::capture_root(display_, static_cast<int>(std::lround(r.x)), static_cast<int>(std::lround(r.y)),
                           static_cast<int>(std::lround(r.w)), static_cast<int>(std::lround(r.h)));
}

std::optional<std::string> X11DisplayScreen::capture_region_jpeg(const Rect& r, int quality) {
  if (!display_.ok()) return std::nullopt;
  std::optional<std::string> out;
  x11::with_root_pixels(display_, static_cast<int>(std::lround(r.x)), static_cast<int>(std::lround(r.y)),
                        static_cast<int>(std::lround(r.w)), static_cast<int>(std::lround(r.h)),
                        [&](const x11::PixelView& v) {
                          out = image::encode_jpeg(v.bgrx, v.width, v.height, v.stride, quality);
                        });
  return out;
}

std::optional<image::Image> X11DisplayScreen::capture_window(std::uint32_t id) {
  if (!display_.ok()) return std::nullopt;
  return x11::capture_window(display_, id);
}

}  // namespace pelorin::remote
