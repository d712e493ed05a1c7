/*
 * Finds the EXIF orientation by walking the file's own structure: JPEG segments up to an APP1
 * "Exif" segment, PNG chunks up to eXIf, then the TIFF header and its first directory. Each step
 * checks lengths against the data before reading, and any mismatch ends the search with upright.
 */
#include "helpers/ocr/exif_orientation.h"

#include <cstdint>
#include <optional>

namespace pelorin::ocr {
namespace {

constexpr int kUpright = 1;
constexpr std::uint16_t kOrientationTag = 274;
constexpr std::uint16_t kTypeShort = 3;

std::uint8_t byte_at(std::string_view data, std::size_t at) { return static_cast<std::uint8_t>(data[at]); }

// Does no bounds check: callers must already have made sure that width bytes lie at at.
std::uint32_t big_endian(std::string_view data, std::size_t at, int width) {
  std::uint32_t v = 0;
  for (int i = 0; i < width; ++i) v = (v << 8) | byte_at(data, at + static_cast<std::size_t>(i));
  return v;
}

class TiffReader {
 public:
  explicit TiffReader(std::string_view data) : data_(data) {}

  std::optional<std::uint32_t> read(std::size_t at, int width) const {
    // at > size is tested first so that size - at cannot wrap around.
    if (at > data_.size() || data_.size() - at < static_cast<std::size_t>(width)) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 0; i < width; ++i) {
      int shift = little_ ? 8 * i : 8 * (width - 1 - i);
      v |= static_cast<std::uint32_t>(byte_at(data_, at + static_cast<std::size_t>(i))) << shift;
    }
    return v;
  }

  bool read_header() {
    if (data_.starts_with(std::string_view("II*\0", 4))) little_ = true;
    else if (data_.starts_with(std::string_view("MM\0*", 4))) little_ = false;
    else return false;
    return true;
  }

 private:
  std::string_view data_;
  bool little_ = true;
};

int orientation_from_segment(std::string_view segment) {
  static constexpr std::string_view kExifHeader("Exif\0\0", 6);
  if (!segment.starts_with(kExifHeader)) return kUpright;
  return tiff_orientation(segment.substr(kExifHeader.size()));
}

int jpeg_orientation(std::string_view file) {
  // Each segment is FF, a marker byte, then a big-endian length that counts its own two bytes. For
  // example, APP0 with length 16 at offset 2 puts the next marker at 20.
  std::size_t at = 2;  // after SOI
  while (at + 4 <= file.size()) {
    if (byte_at(file, at) != 0xFF) return kUpright;
    std::uint8_t marker = byte_at(file, at + 1);
    if (marker == 0xFF) { ++at; continue; }  // fill byte
    // SOI, RST0 to RST7 and TEM stand alone, with no length field.
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) { at += 2; continue; }
    if (marker == 0xDA || marker == 0xD9) return kUpright;  // image data starts: no EXIF before it
    std::uint32_t length = big_endian(file, at + 2, 2);
    // The loop condition at + 4 <= size keeps this subtraction from wrapping; a length that runs
    // past the file gives upright.
    if (length < 2 || file.size() - (at + 2) < length) return kUpright;
    if (marker == 0xE1) {
      std::string_view segment = file.substr(at + 4, length - 2);
      if (segment.starts_with(std::string_view("Exif\0", 5))) return orientation_from_segment(segment);
    }
    at += 2 + length;
  }
  return kUpright;
}

int png_orientation(std::string_view file) {
  std::size_t at = 8;  // after the signature
  while (at + 12 <= file.size()) {
    std::uint32_t length = big_endian(file, at, 4);
    // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, hence 12 + length to
    // the next chunk.
    std::string_view type = file.substr(at + 4, 4);
    if (file.size() - (at + 12) < length) return kUpright;
    if (type == "eXIf") return tiff_orientation(file.substr(at + 8, length));
    if (type == "IDAT" || type == "IEND") return kUpright;  // eXIf must come before the image data
    at += 12 + length;
  }
  return kUpright;
}

}  // namespace

int tiff_orientation(std::string_view tiff) {
  TiffReader reader(tiff);
  if (!reader.read_header()) return kUpright;
  auto ifd = reader.read(4, 4);
  if (!ifd) return kUpright;
  auto count = reader.read(*ifd, 2);
  if (!count) return kUpright;
  for (std::uint32_t i = 0; i < *count; ++i) {
    // After the 2-byte count, entries are 12 bytes each: tag, type, count, then the value field. A
    // directory at 8 puts entry 1 at 22, and size_t keeps a far offset from overflowing.
    std::size_t entry = std::size_t{*ifd} + 2 + 12 * std::size_t{i};
    auto tag = reader.read(entry, 2);
    auto type = reader.read(entry + 2, 2);
    if (!tag || !type) return kUpright;
    if (*tag != kOrientationTag) continue;
    if (*type != kTypeShort) return kUpright;
    // A SHORT value sits in the first two bytes of the value field.
    auto value = reader.read(entry + 8, 2);
    if (!value || *value < 1 || *value > 8) return kUpright;
    return static_cast<int>(*value);
  }
  return kUpright;
}

int exif_orientation(std::string_view file) {
  if (file.starts_with("\xFF\xD8")) return jpeg_orientation(file);
  if (file.starts_with("\x89PNG\r\n\x1A\n")) return png_orientation(file);
  // Anything else is tried as TIFF, which gives upright when there is no TIFF header.
  return tiff_orientation(file);
}

}  // namespace pelorin::ocr
