// JPEG encoding with libjpeg-turbo.
#pragma once

#include <optional>
#include <string>

#include "platform/image/image.h"

namespace pelorin::image {

// The JPEG bytes of `img` at `quality` (1..100, 4:2:0 subsampling); none when
// the encoder fails or the image is empty.
std::optional<std::string> encode_jpeg(const Image& img, int quality);
// The same for pixels held elsewhere (BGRX rows `stride` bytes apart).
std::optional<std::string> encode_jpeg(const std::uint8_t* bgrx, int width, int height, std::size_t stride, int quality);

struct Decoded {
  int width = 0, height = 0;
};
// The size of a JPEG, and its pixels into `out` when given; none when it does not decode.
std::optional<Decoded> decode_jpeg(const std::string& bytes, Image* out = nullptr);

}  // namespace pelorin::image
