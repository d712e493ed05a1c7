// The real encoders: H.264 through libx264 (real time, no frame reordering,
// a key frame only when asked, bit rate changed live) and JPEG through
// libjpeg-turbo, both from NV12 pictures.
#pragma once

#include "helpers/remote/stream/stream_encoders.h"

namespace pelorin::remote::stream {

// An x264 session for w x h pictures; null when x264 refuses the settings.
std::unique_ptr<VideoEncoder> make_x264_encoder(int w, int h, int kbps, double fps);

// A JPEG encoder with its own compressor (one per encoder thread).
JpegEncoder make_jpeg_encoder();

}  // namespace pelorin::remote::stream
