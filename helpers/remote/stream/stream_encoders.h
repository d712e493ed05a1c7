// The two encoders the streamer uses, as interfaces: H.264 (one session per
// frame size, its bit rate changed live) and JPEG. Real ones over libx264 and
// libjpeg-turbo are in video_encoders.*; tests use doubles.
//
// Thread contract: an encoder is used on the streamer's encoder thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "helpers/common/clock.h"
#include "helpers/remote/stream/stream_capture.h"

namespace pelorin::remote::stream {

struct EncodedSample {
  std::string sample;  // the frame's NAL units, each after a 4-byte big-endian length
  bool key = false;    // an instantaneous decoder refresh
};

class VideoEncoder {
 public:
  virtual ~VideoEncoder() = default;
  // The parameter sets (sequence, then picture), without start codes or lengths.
  virtual const std::vector<std::string>& parameter_sets() const = 0;
  // New average bit rate and expected frame rate, applied to the next frame.
  virtual void set_rate(int kbps, double fps) = 0;
  // One frame, taken at `at` (monotonic); `key` forces an IDR. None when the
  // encoder failed or holds the frame back.
  virtual std::optional<EncodedSample> encode(const Nv12Image& picture, bool key, helpers::Clock::time_point at) = 0;
};

// Makes an H.264 encoder for w x h pictures; null when it cannot.
using VideoEncoderFactory = std::function<std::unique_ptr<VideoEncoder>(int w, int h, int kbps, double fps)>;

// A complete JPEG file of the picture at `quality` (0 to 1); none when encoding fails.
using JpegEncoder = std::function<std::optional<std::string>(const Nv12Image& picture, double quality)>;

}  // namespace pelorin::remote::stream
