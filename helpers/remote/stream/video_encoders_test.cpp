#include "helpers/remote/stream/video_encoders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "helpers/remote/stream/frame_payload.h"
#include "tests/e2e/capture/decode.h"

namespace pelorin::remote::stream {
namespace {

constexpr int kW = 960, kH = 544, kStripes = 12;

// A grey screen of vertical stripes whose shades all move on with each frame,
// so every block of every frame changes (as when a whole screen redraws).
Nv12Image stripes(int n) {
  auto picture = Nv12Image::sized(kW, kH);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      int stripe = x * kStripes / kW;
      picture.luma()[y * kW + x] = static_cast<std::uint8_t>(16 + (n * 23 + stripe * 53) % 220);
    }
  }
  std::fill(picture.chroma(), picture.chroma() + kW * kH / 2, 128);
  return picture;
}

// The mean difference between the decoded picture's grey and the picture's luma.
double mean_error(const testing::Rgb& got, const Nv12Image& sent) {
  double sum = 0;
  for (int y = 0; y < kH; y += 4) {
    for (int x = 0; x < kW; x += 4) {
      double want = std::clamp((sent.luma()[y * kW + x] - 16) * 255.0 / 219.0, 0.0, 255.0);
      sum += std::abs(got.at(x, y)[1] - want);
    }
  }
  return sum / ((kW / 4) * (kH / 4));
}

// The decoded pictures stay close to what was sent at every bit rate, also
// where the frames need most of their share of it (the lower rates here):
// the rate control must not give up on the picture while the frames fit.
TEST(X264Encoder, PicturesStayCloseWhileTheFramesFitTheirShare) {
  for (int kbps : {500, 800, 1500, 8000}) {
    auto encoder = make_x264_encoder(kW, kH, kbps, 60);
    ASSERT_TRUE(encoder);
    std::vector<std::string_view> sets(encoder->parameter_sets().begin(), encoder->parameter_sets().end());
    testing::H264Decoder decoder;
    double worst = 0;
    std::size_t bytes = 0, largest = 0;
    for (int n = 0; n < 90; ++n) {
      auto picture = stripes(n);
      auto sample = encoder->encode(picture, n == 0);
      ASSERT_TRUE(sample) << kbps << " kbit/s, frame " << n;
      bytes += sample->sample.size();
      largest = std::max(largest, sample->sample.size());
      auto got = decoder.decode(annex_b(sets, sample->sample, sample->key));
      ASSERT_TRUE(got) << kbps << " kbit/s, frame " << n;
      worst = std::max(worst, mean_error(*got, picture));
    }
    EXPECT_LT(worst, 2.0) << kbps << " kbit/s";
    // The rate still holds: a frame's share on average, two at most.
    double share = kbps * 1000 / 8 / 60.0;
    EXPECT_LE(double(bytes) / 90, share) << kbps << " kbit/s";
    EXPECT_LE(double(largest), 2 * share) << kbps << " kbit/s";
  }
}

}  // namespace
}  // namespace pelorin::remote::stream
