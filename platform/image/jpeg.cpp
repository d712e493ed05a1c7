/*
 * Wraps TurboJPEG: encoding compresses BGRX rows into a buffer the library allocates, copies it
 * into a string and frees it; decoding reads the header for the size, then decompresses into a
 * blank Image of that size. Each call creates and destroys its own handle.
 */
#include "platform/image/jpeg.h"

#include <turbojpeg.h>

#include <algorithm>

namespace pelorin::image {

std::optional<std::string> encode_jpeg(const Image& img, int quality) {
  return encode_jpeg(img.bgrx.data(), img.width, img.height, img.stride, quality);
}

std::optional<std::string> encode_jpeg(const std::uint8_t* bgrx, int width, int height, std::size_t stride, int quality) {
  if (width <= 0 || height <= 0 || !bgrx) return std::nullopt;
  tjhandle tj = tjInitCompress();
  if (!tj) return std::nullopt;
  unsigned char* out = nullptr;
  unsigned long size = 0;
  int rc = tjCompress2(tj, bgrx, width, static_cast<int>(stride), height, TJPF_BGRX, &out, &size,
                       TJSAMP_420, std::clamp(quality, 1, 100), TJFLAG_FASTDCT);
  std::optional<std::string> result;
  if (rc == 0 && out) result.emplace(reinterpret_cast<const char*>(out), size);
  if (out) tjFree(out);
  tjDestroy(tj);
  return result;
}

std::optional<Decoded> decode_jpeg(const std::string& bytes, Image* out) {
  tjhandle tj = tjInitDecompress();
  if (!tj) return std::nullopt;
  int w = 0, h = 0, subsampling = 0, colourspace = 0;
  auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::optional<Decoded> result;
  if (tjDecompressHeader3(tj, data, bytes.size(), &w, &h, &subsampling, &colourspace) == 0) {
    result = Decoded{w, h};
    if (out) {
      *out = Image::blank(w, h);
      // A failed decode resets the result, so the caller gets none even though out already holds
      // an image of the header's size.
      if (tjDecompress2(tj, data, bytes.size(), out->bgrx.data(), w, static_cast<int>(out->stride), h, TJPF_BGRX, 0) != 0)
        result.reset();
    }
  }
  tjDestroy(tj);
  return result;
}

}  // namespace pelorin::image
