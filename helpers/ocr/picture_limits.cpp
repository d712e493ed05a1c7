#include "helpers/ocr/picture_limits.h"

#include <algorithm>

namespace pelorin::ocr {
namespace {

std::uint8_t byte_at(std::string_view data, std::size_t at) { return static_cast<std::uint8_t>(data[at]); }

std::uint64_t little_endian16(std::string_view data, std::size_t at) {
  return byte_at(data, at) | (std::uint64_t{byte_at(data, at + 1)} << 8);
}

// A colour table follows a descriptor whose flags have the top bit set.
std::size_t colour_table_bytes(std::uint8_t flags) { return (flags & 0x80) ? 3u << ((flags & 7) + 1) : 0; }

// Skips a run of data sub-blocks (a length byte and that many bytes each) up
// to and including the empty one that ends it.
std::size_t after_sub_blocks(std::string_view data, std::size_t at) {
  while (at < data.size()) {
    std::size_t length = byte_at(data, at);
    at += 1 + length;
    if (length == 0) break;
  }
  return at;
}

}  // namespace

bool picture_allowed(const PictureSize& size) {
  return size.width <= kMaxPictureSide && size.height <= kMaxPictureSide && size.decoded_pixels <= kMaxPicturePixels;
}

std::optional<PictureSize> gif_size(std::string_view file) {
  constexpr std::size_t kScreenDescriptorEnd = 13;
  constexpr std::size_t kImageDescriptorBytes = 10;
  if (!file.starts_with("GIF87a") && !file.starts_with("GIF89a")) return std::nullopt;
  if (file.size() < kScreenDescriptorEnd) return PictureSize{};
  PictureSize size;
  size.width = little_endian16(file, 6);
  size.height = little_endian16(file, 8);
  size.decoded_pixels = size.width * size.height;
  std::size_t at = kScreenDescriptorEnd + colour_table_bytes(byte_at(file, 10));
  while (at < file.size()) {
    std::uint8_t introducer = byte_at(file, at);
    if (introducer == 0x21) {  // extension: label, then sub-blocks
      at = after_sub_blocks(file, at + 2);
    } else if (introducer == 0x2C && file.size() - at >= kImageDescriptorBytes) {
      std::uint64_t width = little_endian16(file, at + 5);
      std::uint64_t height = little_endian16(file, at + 7);
      size.width = std::max(size.width, width);
      size.height = std::max(size.height, height);
      size.decoded_pixels += width * height;
      // Colour table, the code size byte, then the compressed data.
      at = after_sub_blocks(file, at + kImageDescriptorBytes + colour_table_bytes(byte_at(file, at + 9)) + 1);
    } else {
      break;  // the trailer, or data no decoder reads further
    }
  }
  return size;
}

}  // namespace pelorin::ocr
