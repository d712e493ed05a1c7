#include "helpers/ocr/picture_limits.h"

#include <algorithm>

namespace pelorin::ocr {
namespace {

std::uint8_t byteAt(std::string_view data, std::size_t at) { return static_cast<std::uint8_t>(data[at]); }

std::uint64_t littleEndian16(std::string_view data, std::size_t at) {
  return byteAt(data, at) | (std::uint64_t{byteAt(data, at + 1)} << 8);
}

// A colour table follows a descriptor whose flags have the top bit set.
std::size_t colourTableBytes(std::uint8_t flags) { return (flags & 0x80) ? 3u << ((flags & 7) + 1) : 0; }

// Skips a run of data sub-blocks (a length byte and that many bytes each) up
// to and including the empty one that ends it.
std::size_t afterSubBlocks(std::string_view data, std::size_t at) {
  while (at < data.size()) {
    std::size_t length = byteAt(data, at);
    at += 1 + length;
    if (length == 0) break;
  }
  return at;
}

}  // namespace

bool pictureAllowed(const PictureSize& size) {
  return size.width <= kMaxPictureSide && size.height <= kMaxPictureSide && size.decodedPixels <= kMaxPicturePixels;
}

std::optional<PictureSize> gifSize(std::string_view file) {
  constexpr std::size_t kScreenDescriptorEnd = 13;
  constexpr std::size_t kImageDescriptorBytes = 10;
  if (!file.starts_with("GIF87a") && !file.starts_with("GIF89a")) return std::nullopt;
  if (file.size() < kScreenDescriptorEnd) return PictureSize{};
  PictureSize size;
  size.width = littleEndian16(file, 6);
  size.height = littleEndian16(file, 8);
  size.decodedPixels = size.width * size.height;
  std::size_t at = kScreenDescriptorEnd + colourTableBytes(byteAt(file, 10));
  while (at < file.size()) {
    std::uint8_t introducer = byteAt(file, at);
    if (introducer == 0x21) {  // extension: label, then sub-blocks
      at = afterSubBlocks(file, at + 2);
    } else if (introducer == 0x2C && file.size() - at >= kImageDescriptorBytes) {
      std::uint64_t width = littleEndian16(file, at + 5);
      std::uint64_t height = littleEndian16(file, at + 7);
      size.width = std::max(size.width, width);
      size.height = std::max(size.height, height);
      size.decodedPixels += width * height;
      // Colour table, the code size byte, then the compressed data.
      at = afterSubBlocks(file, at + kImageDescriptorBytes + colourTableBytes(byteAt(file, at + 9)) + 1);
    } else {
      break;  // the trailer, or data no decoder reads further
    }
  }
  return size;
}

}  // namespace pelorin::ocr
