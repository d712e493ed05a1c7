// A captured image: 32-bit pixels in memory order B, G, R, X (the X server's
// usual 24-bit depth on little-endian machines), rows `stride` bytes apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pelorin::image {

struct Image {
  int width = 0;
  int height = 0;
  std::size_t stride = 0;
  std::vector<std::uint8_t> bgrx;

  static Image blank(int width, int height) {
    Image i{width, height, static_cast<std::size_t>(width) * 4, {}};
    i.bgrx.assign(i.stride * static_cast<std::size_t>(height), 0);
    return i;
  }
  const std::uint8_t* pixel(int x, int y) const { return bgrx.data() + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4; }
  std::uint8_t* pixel(int x, int y) { return bgrx.data() + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4; }
};

// The size an image of `width` x `height` is scaled to so that its longer
// side is at most `max_side` (never enlarged, never below 1 x 1).
struct Size {
  int width = 0, height = 0;
  bool operator==(const Size&) const = default;
};
Size fit_within(int width, int height, int max_side);

// `src` scaled to `to` by averaging the source pixels each target pixel
// covers (box filter): a high-quality reduction.
Image scale_down(const Image& src, Size to);

}  // namespace pelorin::image
