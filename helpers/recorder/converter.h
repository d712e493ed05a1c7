// Conversion of captured or decoded audio to the pieces' format: 16 kHz mono
// 16-bit. Channel rule: the first channel is kept and the others are dropped
// (no mix-down), as a platform converter does by default for fewer output
// channels. Resampling keeps its state between calls, so a stream cut into
// buffers of any size converts as one piece; the caller keeps one converter
// for the life of a capture.
//
// Not thread-safe: one converter belongs to one capture and is fed from one
// thread (or queue) at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace pelorin::recorder {

class Chunker;

// The source rates that are converted. Below the floor every input sample
// would turn into many output samples (a tiny file at 1 Hz would fill the
// folder with pieces); no real sound device or file runs outside this range.
inline constexpr double kMinSourceRate = 4000;
inline constexpr double kMaxSourceRate = 768000;

class Converter {
 public:
  // None when the format cannot be converted (no rate, a rate outside
  // MIN_SOURCE_RATE..MAX_SOURCE_RATE, no channels, or the resampler cannot be made).
  static std::optional<Converter> make(double rate, unsigned channels);

  Converter(Converter&&) noexcept;
  Converter& operator=(Converter&&) noexcept;
  ~Converter();

  double rate() const { return rate_; }
  unsigned channels() const { return channels_; }

  // Converts `frames` interleaved float frames (full scale ±1) and returns the
  // 16 kHz mono samples produced so far; the span stays valid until the next call.
  std::span<const std::int16_t> convert(const float* interleaved, std::size_t frames);

 private:
  struct Resampler;
  Converter(double rate, unsigned channels, std::unique_ptr<Resampler> resampler);

  double rate_;
  unsigned channels_;
  std::unique_ptr<Resampler> resampler_;  // null when the rate is already 16 kHz
  std::vector<float> mono_;
  std::vector<float> resampled_;
  std::vector<std::int16_t> out_;
};

// Converts one buffer and appends the result to the chunker (nothing for an empty buffer).
void feed(const float* interleaved, std::size_t frames, Converter& converter, Chunker& chunker);

}  // namespace pelorin::recorder
