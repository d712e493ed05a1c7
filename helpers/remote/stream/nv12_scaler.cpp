#include "helpers/remote/stream/nv12_scaler.h"

#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cstring>

#include "helpers/remote/stream/frame_payload.h"

namespace pelorin::remote::stream {

bool Nv12Scaler::scale(const std::uint8_t* bgrx, int width, int height, std::size_t stride, bool keep_aspect,
                       Nv12Image& out) {
  int x = 0, y = 0, w = out.width, h = out.height;
  if (keep_aspect) {
    Rect fit = fit_rect(out.width, out.height, Rect{0, 0, double(width), double(height)});
    // Chroma samples cover 2 x 2 pixels: the picture's place and size stay even.
    x = static_cast<int>(fit.x) & ~1;
    y = static_cast<int>(fit.y) & ~1;
    w = std::clamp(static_cast<int>(fit.w) & ~1, 2, out.width - x);
    h = std::clamp(static_cast<int>(fit.h) & ~1, 2, out.height - y);
    if (w != out.width || h != out.height) {
      std::size_t luma = static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height);
      std::memset(out.luma(), 16, luma);         // black
      std::memset(out.chroma(), 128, luma / 2);  // no colour
    }
  }
  const std::uint8_t* src = bgrx;
  int src_stride = static_cast<int>(stride);
  if (w != width || h != height) {
    // libyuv's "ARGB" is the little-endian word A R G B: bytes B G R A in memory, as the capture gives.
    scaled_.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    if (libyuv::ARGBScale(bgrx, src_stride, width, height, scaled_.data(), w * 4, w, h, libyuv::kFilterBilinear) != 0)
      return false;
    src = scaled_.data();
    src_stride = w * 4;
  }
  std::uint8_t* luma = out.luma() + static_cast<std::size_t>(y) * static_cast<std::size_t>(out.width) + x;
  std::uint8_t* chroma = out.chroma() + static_cast<std::size_t>(y / 2) * static_cast<std::size_t>(out.width) + x;
  return libyuv::ARGBToNV12(src, src_stride, luma, out.width, chroma, out.width, w, h) == 0;
}

}  // namespace pelorin::remote::stream
