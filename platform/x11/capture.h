// Pixels of the X screen: a region of the root window (through shared memory
// when the server offers MIT-SHM, else XGetImage), or one window's own
// contents through XComposite when the server has it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/image/image.h"
#include "platform/x11/xlib_display.h"

namespace pelorin::x11 {

// The region (root coordinates, clipped to the screen); none when it is empty or the server refuses.
std::optional<image::Image> capture_root(XDisplay& display, int x, int y, int width, int height);

// Pixels seen in place (BGRX rows `stride` bytes apart), valid during the call.
struct PixelView {
  const std::uint8_t* bgrx;
  int width, height;
  std::size_t stride;
};
// Hands the region's pixels to `use` without copying them out of the capture
// buffer; false when nothing was captured (see capture_root).
bool with_root_pixels(XDisplay& display, int x, int y, int width, int height,
                      const std::function<void(const PixelView&)>& use);

// A top-level window's contents: from its composite pixmap when the window is
// redirected, else the root region it covers. `window` is the client window;
// its frame is found by walking up to the root's child.
std::optional<image::Image> capture_window(XDisplay& display, Window window);

}  // namespace pelorin::x11
