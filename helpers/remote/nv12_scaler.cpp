#include "helpers/remote/nv12_scaler.h"

#include <algorithm>
#include <cstring>

#include "helpers/remote/frame_payload.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace pelorin::remote::stream {

Nv12Scaler::~Nv12Scaler() { sws_freeContext(ctx_); }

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
  ctx_ = sws_getCachedContext(ctx_, width, height, AV_PIX_FMT_BGR0, w, h, AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr,
                              nullptr, nullptr);
  if (!ctx_) return false;
  const std::uint8_t* src[1] = {bgrx};
  int src_stride[1] = {static_cast<int>(stride)};
  std::uint8_t* dst[2] = {out.luma() + static_cast<std::size_t>(y) * out.width + x,
                          out.chroma() + static_cast<std::size_t>(y / 2) * out.width + x};
  int dst_stride[2] = {out.width, out.width};
  return sws_scale(ctx_, src, src_stride, 0, height, dst, dst_stride) > 0;
}

}  // namespace pelorin::remote::stream
