#include "helpers/recorder/converter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "helpers/recorder/chunker.h"

using namespace pelorin::recorder;

namespace {

// Interleaved frames: a 440 Hz tone at 0.5 in channel `loud`, silence in the others.
std::vector<float> tone(double rate, unsigned channels, unsigned loud, std::size_t frames) {
  std::vector<float> out(frames * channels, 0.0f);
  for (std::size_t i = 0; i < frames; ++i) out[i * channels + loud] = 0.5f * std::sin(2 * M_PI * 440 * i / rate);
  return out;
}

std::vector<std::int16_t> convert_in_slices(Converter& c, const std::vector<float>& in, std::size_t slice) {
  std::vector<std::int16_t> out;
  std::size_t frames = in.size() / c.channels();
  for (std::size_t i = 0; i < frames; i += slice) {
    auto part = c.convert(in.data() + i * c.channels(), std::min(slice, frames - i));
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

}  // namespace

TEST(Converter, RefusesFormatsWithoutChannelsOrASaneRate) {
  struct Case {
    double rate;
    unsigned channels;
    bool made;
  } cases[] = {
      {0, 2, false},      {48000, 0, false},  {NAN, 1, false},    {INFINITY, 1, false},
      {1, 1, false},      {3999, 1, false},   {768001, 1, false}, {1e12, 1, false},
      {4000, 1, true},    {8000, 1, true},    {44100, 6, true},   {768000, 2, true},
  };
  for (const auto& c : cases) EXPECT_EQ(Converter::make(c.rate, c.channels).has_value(), c.made) << c.rate << " Hz";
}

TEST(Converter, KeepsTheFirstChannelAndResamplesTo16k) {
  auto left = tone(48000, 2, 0, 48000);
  auto right = tone(48000, 2, 1, 48000);
  auto c1 = Converter::make(48000, 2);
  auto c2 = Converter::make(48000, 2);
  auto from_left = convert_in_slices(*c1, left, 4096);
  auto from_right = convert_in_slices(*c2, right, 4096);
  // One second in, about one second out (less the resampler's delay).
  EXPECT_NEAR(double(from_left.size()), 16000, 200);
  EXPECT_NEAR(rms(from_left), 0.5 / std::sqrt(2.0), 0.02);
  EXPECT_LT(rms(from_right), 0.001);  // the second channel is dropped, not mixed in
}

TEST(Converter, StateCarriesAcrossBuffersOfAnySize) {
  auto in = tone(44100, 1, 0, 44100);
  auto whole = Converter::make(44100, 1);
  auto sliced = Converter::make(44100, 1);
  auto a = convert_in_slices(*whole, in, in.size());
  auto b = convert_in_slices(*sliced, in, 7);
  // Small buffers produce the same stream, give or take what is still held back.
  std::size_t n = std::min(a.size(), b.size());
  ASSERT_GT(n, 15000u);
  for (std::size_t i = 0; i < n; ++i) ASSERT_NEAR(a[i], b[i], 2) << "sample " << i;
}

TEST(Converter, SixteenKilohertzMonoPassesThroughExactly) {
  std::vector<float> in{0.0f, 0.5f, -0.25f, -1.0f, 32767.0f / 32768.0f};
  auto c = Converter::make(16000, 1);
  auto out = c->convert(in.data(), in.size());
  EXPECT_EQ(std::vector<std::int16_t>(out.begin(), out.end()), (std::vector<std::int16_t>{0, 16384, -8192, -32768, 32767}));
}
