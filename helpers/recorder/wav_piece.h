// WAV pieces: the canonical 44-byte RIFF/WAVE header for 16 kHz mono 16-bit
// PCM followed by the samples, published into the output folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "helpers/recorder/chunker.h"

namespace pelorin::recorder {

// The bytes of a WAV file holding `samples` (little-endian).
std::string wav_bytes(std::span<const std::int16_t> samples);

// "mic-000012345": the source, a dash and the start in milliseconds zero-padded to 9 digits.
std::string piece_stem(const std::string& source, std::int64_t start_ms);

// Writes pieces into a folder. Each piece is written to "." + stem + ".part"
// (created afresh, mode 0600, links not followed) and moved to stem + ".wav"
// without replacing an existing file: when that name is taken (a piece with the
// same start already exists), the piece takes the next free millisecond, so no
// speech is dropped. On a write failure the temporary file is removed and the
// piece is lost (false).
class PieceFolder final : public PieceWriter {
 public:
  explicit PieceFolder(std::filesystem::path dir) : dir_(std::move(dir)) {}
  bool write_piece(const std::string& source, std::int64_t start_ms, std::span<const std::int16_t> samples) override;

 private:
  std::filesystem::path dir_;
};

}  // namespace pelorin::recorder
