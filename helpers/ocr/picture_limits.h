// How large a picture the helper agrees to decode, judged from the file's size
// and the picture's header before any pixel is decoded: a small file can
// describe a picture of billions of pixels, which would take minutes and
// gigabytes to decode and read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace pelorin::ocr {

// Larger than any screenshot or camera photo stored compressed.
inline constexpr std::size_t kMaxPictureBytes = std::size_t{256} << 20;
// A 100-megapixel picture still decodes and reads in well under a gigabyte.
inline constexpr std::uint64_t kMaxPicturePixels = 100'000'000;
// The recognition engine keeps coordinates in 16 bits.
inline constexpr std::uint64_t kMaxPictureSide = 32767;

struct PictureSize {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  // What decoding makes; more than width × height for a GIF (below).
  std::uint64_t decoded_pixels = 0;
};

bool picture_allowed(const PictureSize& size);

// The size of a GIF from its screen and image descriptors, without decoding:
// the decoder makes the whole screen and every frame, so all of them count.
// None when `file` is no GIF. A file cut short counts what it holds so far.
std::optional<PictureSize> gif_size(std::string_view file);

}  // namespace pelorin::ocr
