#include "helpers/remote/stream/video_encoders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "helpers/remote/stream/frame_payload.h"
#include "tests/e2e/capture/decode.h"

namespace pelorin::remote::stream {
namespace {

// What the screen shows while a stream runs.
enum class Screen {
  stripes,  // grey vertical stripes whose shades all move on with each change (a whole screen redrawn)
  noise,    // every pixel a new random grey at each change (no picture gets small at any quantiser)
  text,     // dark glyph strokes on a light background, never changing (a page of text)
};

Nv12Image picture_of(Screen screen, int w, int h, int n) {
  auto picture = Nv12Image::sized(w, h);
  std::uint32_t seed = 0x9e3779b9u * static_cast<std::uint32_t>(n + 1);
  auto random = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return seed;
  };
  std::uint8_t* luma = picture.luma();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int v = 0;
      if (screen == Screen::stripes) {
        v = 16 + (n * 23 + (x * 12 / w) * 53) % 220;
      } else if (screen == Screen::noise) {
        v = 16 + static_cast<int>(random() % 220);
      } else {
        v = 235;
      }
      luma[y * w + x] = static_cast<std::uint8_t>(v);
    }
  }
  if (screen == Screen::text) {
    // Cells of 8 x 16 pixels; each glyph a few one-pixel strokes in a 6 x 10
    // box; lines of differing lengths, as on a terminal or in an editor.
    seed = 12345;
    for (int row = 0; row + 16 <= h; row += 16) {
      int length = static_cast<int>(random() % static_cast<std::uint32_t>(w / 8));
      for (int col = 0; col < length && (col + 1) * 8 <= w; ++col) {
        if (random() % 7 == 0) continue;  // a space
        std::uint32_t strokes = random();
        for (int s = 0; s < 4; ++s) {
          int at = static_cast<int>(strokes >> (s * 4) & 7);
          bool across = (strokes >> (16 + s)) & 1;
          for (int i = 0; i < (across ? 6 : 10); ++i) {
            int x = col * 8 + 1 + (across ? i : at % 6), y = row + 3 + (across ? at + 1 : i);
            luma[y * w + x] = 40;
          }
        }
      }
    }
  }
  std::fill(picture.chroma(), picture.chroma() + static_cast<std::size_t>(w) * h / 2, 128);
  return picture;
}

// The mean difference between the decoded picture's grey and the picture's luma.
double mean_error(const testing::Rgb& got, const Nv12Image& sent) {
  double sum = 0;
  int count = 0;
  for (int y = 0; y < sent.height; y += 2) {
    for (int x = 0; x < sent.width; x += 2) {
      double want = std::clamp((sent.luma()[y * sent.width + x] - 16) * 255.0 / 219.0, 0.0, 255.0);
      sum += std::abs(got.at(x, y)[1] - want);
      ++count;
    }
  }
  return sum / count;
}

// Noise decodes far from what was sent at any of these rates: not asked.
constexpr double kAnyError = 256;

struct StreamCase {
  const char* name;
  Screen screen;
  int width, height;
  int kbps;
  double fps;
  double change_every;  // seconds between the screen's changes (one frame each)
  int frames;
  // Expected:
  double error_below;     // every decoded picture's mean error
  double share_at_least;  // the frames' bits against kbps over the run; 0 where the screen needs less
};

// Streams `frames` changes of the screen, stamped in time as they would come,
// and decodes every frame back.
TEST(X264Encoder, PicturesStayCloseAndTheRateHoldsOverTime) {
  const StreamCase cases[] = {
      // The decoded pictures stay close to what was sent at every bit rate,
      // also where the frames need most of their share of it (the lower
      // rates): the rate control must not give up on the picture while the
      // frames fit.
      {"stripes at 500 kbit/s", Screen::stripes, 960, 544, 500, 60, 1 / 60.0, 90, 2.0, 0},
      {"stripes at 800 kbit/s", Screen::stripes, 960, 544, 800, 60, 1 / 60.0, 90, 2.0, 0},
      {"stripes at 1500 kbit/s", Screen::stripes, 960, 544, 1500, 60, 1 / 60.0, 90, 2.0, 0},
      {"stripes at 8000 kbit/s", Screen::stripes, 960, 544, 8000, 60, 1 / 60.0, 90, 2.0, 0},
      // A page of text that never changes has one frame, its key frame, to
      // be read from: at the stream's default rate and size it must be clear.
      {"still text at the default rate", Screen::text, 1280, 800, 2000, 15, 1, 1, 4.0, 0},
      // Noise takes every bit it is given: a screen changing at the frame
      // rate must stay within the rate, one changing slower than the frame
      // rate must still get its share of it.
      {"noise at the frame rate", Screen::noise, 480, 272, 2000, 15, 1 / 15.0, 150, kAnyError, 0},
      {"noise changing slower than the frame rate", Screen::noise, 480, 272, 300, 15, 0.5, 20, kAnyError, 0.6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto encoder = make_x264_encoder(c.width, c.height, c.kbps, c.fps);
    ASSERT_TRUE(encoder);
    std::vector<std::string_view> sets(encoder->parameter_sets().begin(), encoder->parameter_sets().end());
    testing::H264Decoder decoder;
    double worst = 0;
    std::size_t bytes = 0, largest = 0;
    for (int n = 0; n < c.frames; ++n) {
      auto picture = picture_of(c.screen, c.width, c.height, n);
      helpers::Clock::time_point at{
          std::chrono::duration_cast<helpers::Clock::duration>(std::chrono::duration<double>(n * c.change_every))};
      auto sample = encoder->encode(picture, n == 0, at);
      ASSERT_TRUE(sample) << "frame " << n;
      bytes += sample->sample.size();
      largest = std::max(largest, sample->sample.size());
      auto got = decoder.decode(annex_b(sets, sample->sample, sample->key));
      ASSERT_TRUE(got) << "frame " << n;
      worst = std::max(worst, mean_error(*got, picture));
    }
    double seconds = c.frames * c.change_every;
    double kbit = bytes * 8 / 1000.0;
    EXPECT_LT(worst, c.error_below);
    // Within the rate over the run, but for what the rate buffer (a second of
    // the rate) held at the start; no frame larger than the buffer, but for
    // x264's misses (it sizes a frame by estimate before making it).
    EXPECT_LE(kbit, c.kbps * (seconds + 1));
    EXPECT_LE(largest * 8 / 1000.0, c.kbps * 1.05);
    EXPECT_GE(kbit / seconds, c.share_at_least * c.kbps);
  }
}

}  // namespace
}  // namespace pelorin::remote::stream
