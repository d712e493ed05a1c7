#include "helpers/recorder/file_mode.h"

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "helpers/recorder/converter.h"

namespace pelorin::recorder {
namespace {
constexpr sf_count_t kBufferFrames = 4096;
constexpr std::size_t kBlock = 4096;
struct CloseFile {
  void operator()(SNDFILE* f) const { sf_close(f); }
};
}  // namespace

std::expected<int, std::string> cut_file(const std::string& path, Chunker& target) {
  SF_INFO info{};
  std::unique_ptr<SNDFILE, CloseFile> file(sf_open(path.c_str(), SFM_READ, &info));
  if (!file) return std::unexpected("could not open " + path + ": " + sf_strerror(nullptr));
  auto converter = Converter::make(info.samplerate, static_cast<unsigned>(info.channels));
  if (!converter)
    return std::unexpected("could not convert the sound format of " + path + " (" + std::to_string(info.samplerate) +
                           " Hz, " + std::to_string(info.channels) + " channels)");
  // The converted audio goes to the chunker in blocks of 4096 samples (256 ms)
  // whatever the file's rate, so a file and its resampled twin are cut alike;
  // piece start times are positions in the converted audio.
  auto delivered = std::make_shared<std::int64_t>(0);
  target.set_clock_ms([delivered] { return *delivered * 1000 / kRate; });
  std::vector<std::int16_t> pending;
  auto deliver = [&](std::size_t count) {
    *delivered += static_cast<std::int64_t>(count);
    target.append(std::span(pending).first(count));
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(count));
  };
  std::vector<float> buffer(static_cast<std::size_t>(kBufferFrames * info.channels));
  for (;;) {
    sf_count_t got = sf_readf_float(file.get(), buffer.data(), kBufferFrames);
    if (got <= 0) break;
    auto converted = converter->convert(buffer.data(), static_cast<std::size_t>(got));
    pending.insert(pending.end(), converted.begin(), converted.end());
    while (pending.size() >= kBlock) deliver(kBlock);
  }
  if (!pending.empty()) deliver(pending.size());
  if (sf_error(file.get()) != SF_ERR_NO_ERROR) return std::unexpected("could not decode " + path + ": " + sf_strerror(file.get()));
  target.finish();
  return target.pieces();
}

}  // namespace pelorin::recorder
