// Scales a 32-bit BGRX picture to the stream's output size and converts it to
// NV12 (video range, BT.601) with libyuv: stretched to the output, or with
// its aspect ratio kept and centred on black (letterboxed) as fit_rect places
// it. A picture already at the output size is converted straight from the
// capture buffer; a scaled one goes through a BGRX buffer of the output size,
// kept between calls. One scaler per thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "helpers/remote/stream/stream_capture.h"

namespace pelorin::remote::stream {

class Nv12Scaler {
 public:
  // Fills `out` (already sized to the even output size); false when the conversion fails.
  bool scale(const std::uint8_t* bgrx, int width, int height, std::size_t stride, bool keep_aspect, Nv12Image& out);

 private:
  std::vector<std::uint8_t> scaled_;  // BGRX at the output size
};

}  // namespace pelorin::remote::stream
