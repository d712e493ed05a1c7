#include "helpers/recorder/converter.h"

#include <soxr.h>

#include <cmath>

#include "helpers/recorder/chunker.h"

namespace pelorin::recorder {
namespace {
constexpr unsigned long kResampleQuality = SOXR_LQ;
}  // namespace

// The SoX resampler at 16-bit precision: the pieces hold 16-bit samples, and
// it costs a fraction of what a higher precision would.
struct Converter::Resampler {
  soxr_t state;
  double ratio;
  ~Resampler() { soxr_delete(state); }
};

std::optional<Converter> Converter::make(double rate, unsigned channels) {
  if (!(rate >= kMinSourceRate && rate <= kMaxSourceRate) || channels == 0) return std::nullopt;
  std::unique_ptr<Resampler> resampler;
  if (rate != kRate) {
    soxr_error_t error = nullptr;
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t quality = soxr_quality_spec(kResampleQuality, 0);
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);  // one thread: the caller's
    soxr_t state = soxr_create(rate, kRate, 1, &error, &io, &quality, &runtime);
    if (!state || error) {
      soxr_delete(state);
      return std::nullopt;
    }
    resampler.reset(new Resampler{state, kRate / rate});
  }
  return Converter(rate, channels, std::move(resampler));
}

Converter::Converter(double rate, unsigned channels, std::unique_ptr<Resampler> resampler)
    : rate_(rate), channels_(channels), resampler_(std::move(resampler)) {}
Converter::Converter(Converter&&) noexcept = default;
Converter& Converter::operator=(Converter&&) noexcept = default;
Converter::~Converter() = default;

std::span<const std::int16_t> Converter::convert(const float* interleaved, std::size_t frames) {
  out_.clear();
  if (frames == 0) return out_;
  mono_.resize(frames);
  for (std::size_t i = 0; i < frames; ++i) mono_[i] = interleaved[i * channels_];
  const float* result = mono_.data();
  std::size_t produced = frames;
  if (resampler_) {
    // Room for this buffer's share plus what the resampler still holds back.
    resampled_.resize(static_cast<std::size_t>(static_cast<double>(frames) * resampler_->ratio) + 256);
    const float* in = mono_.data();
    std::size_t left = frames;
    produced = 0;
    // The resampler stops early when its output is full: hand it the rest.
    for (;;) {
      std::size_t used = 0, made = 0;
      if (soxr_process(resampler_->state, in, left, &used, resampled_.data() + produced, resampled_.size() - produced,
                       &made))
        return out_;
      produced += made;
      in += used;
      left -= used;
      if (left == 0 || (used == 0 && made == 0)) break;
      resampled_.resize(resampled_.size() * 2);
    }
    result = resampled_.data();
  }
  out_.resize(produced);
  for (std::size_t i = 0; i < produced; ++i) {
    float v = result[i] * 32768.0f;
    out_[i] = static_cast<std::int16_t>(v >= 32767.0f ? 32767 : v <= -32768.0f ? -32768 : std::lrintf(v));
  }
  return out_;
}

void feed(const float* interleaved, std::size_t frames, Converter& converter, Chunker& chunker) {
  auto samples = converter.convert(interleaved, frames);
  if (!samples.empty()) chunker.append(samples);
}

}  // namespace pelorin::recorder
