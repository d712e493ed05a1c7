// Scales a 32-bit BGRX picture to the stream's output size and converts it to
// NV12 (video range, BT.601) with libswscale: stretched to the output, or
// with its aspect ratio kept and centred on black (letterboxed) as fit_rect
// places it. One scaler per thread; it keeps its conversion context while the
// sizes stay the same.
#pragma once

#include <cstddef>
#include <cstdint>

#include "helpers/remote/stream_capture.h"

struct SwsContext;

namespace pelorin::remote::stream {

class Nv12Scaler {
 public:
  Nv12Scaler() = default;
  ~Nv12Scaler();
  Nv12Scaler(const Nv12Scaler&) = delete;
  Nv12Scaler& operator=(const Nv12Scaler&) = delete;

  // Fills `out` (already sized to the even output size); false when the conversion cannot be set up.
  bool scale(const std::uint8_t* bgrx, int width, int height, std::size_t stride, bool keep_aspect, Nv12Image& out);

 private:
  SwsContext* ctx_ = nullptr;
};

}  // namespace pelorin::remote::stream
