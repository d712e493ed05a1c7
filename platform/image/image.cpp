/*
 * Computes a reduced size, and scales by box averaging: each target pixel's source span comes from
 * integer division, its first three channels are averaged, and the fourth is set to 255.
 */
#include "platform/image/image.h"

#include <algorithm>
#include <cmath>

namespace pelorin::image {

Size fit_within(int width, int height, int max_side) {
  // Including 1 keeps a 0 x 0 input from dividing by zero; 1120 x 700 with max_side 560 gives s =
  // 0.5 and 560 x 350.
  int m = std::max({width, height, 1});
  double s = std::min(static_cast<double>(max_side) / m, 1.0);
  return {std::max(static_cast<int>(s * width), 1), std::max(static_cast<int>(s * height), 1)};
}

Image scale_down(const Image& src, Size to) {
  Image out = Image::blank(to.width, to.height);
  if (src.width <= 0 || src.height <= 0) return out;
  for (int ty = 0; ty < to.height; ++ty) {
    int y0 = static_cast<int>(static_cast<long long>(ty) * src.height / to.height);
    // Raising y1 to y0 + 1 gives each target row at least one source row when the target is taller
    // than the source.
    int y1 = std::max(y0 + 1, static_cast<int>(static_cast<long long>(ty + 1) * src.height / to.height));
    y1 = std::min(y1, src.height);
    for (int tx = 0; tx < to.width; ++tx) {
      int x0 = static_cast<int>(static_cast<long long>(tx) * src.width / to.width);
      int x1 = std::max(x0 + 1, static_cast<int>(static_cast<long long>(tx + 1) * src.width / to.width));
      x1 = std::min(x1, src.width);
      std::uint64_t sum[3] = {0, 0, 0};
      for (int y = y0; y < y1; ++y) {
        const std::uint8_t* p = src.pixel(x0, y);
        for (int x = x0; x < x1; ++x, p += 4) {
          sum[0] += p[0];
          sum[1] += p[1];
          sum[2] += p[2];
        }
      }
      auto n = static_cast<std::uint64_t>(y1 - y0) * static_cast<std::uint64_t>(x1 - x0);
      std::uint8_t* q = out.pixel(tx, ty);
      // Adding n / 2 rounds to nearest: a sum of 401 over 2 pixels gives 201, not 200.
      for (int c = 0; c < 3; ++c) q[c] = static_cast<std::uint8_t>((sum[c] + n / 2) / n);
      q[3] = 255;
    }
  }
  return out;
}

}  // namespace pelorin::image
