// Decoders for the stream's media in tests and benchmarks: H.264 access
// units through libavcodec and JPEG files through libjpeg-turbo, both to
// packed RGB.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}
#include <turbojpeg.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace pelorin::testing {

// Packed RGB with no row padding: byte 0 of pixel (x, y) is at (y * width + x) * 3, so in a
// 960-wide picture (240, 135) starts at byte 389520. x and y must lie inside the picture.
struct Rgb {
  int width = 0, height = 0;
  std::vector<std::uint8_t> px;  // R G B, rows packed
  const std::uint8_t* at(int x, int y) const { return px.data() + (static_cast<std::size_t>(y) * width + x) * 3; }
};

class H264Decoder {
 public:
  H264Decoder() {
    ctx_ = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264));
    // Set before avcodec_open2 so the decoder hands back each picture at once instead of holding
    // it for reordering; decode relies on this by receiving straight after sending.
    ctx_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    avcodec_open2(ctx_, avcodec_find_decoder(AV_CODEC_ID_H264), nullptr);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
  }
  ~H264Decoder() {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&ctx_);
    sws_freeContext(sws_);
  }
  H264Decoder(const H264Decoder&) = delete;
  H264Decoder& operator=(const H264Decoder&) = delete;

  // One access unit in Annex-B form; the picture it gives, when it gives one.
  std::optional<Rgb> decode(std::string_view unit) {
    // The packet borrows the caller's bytes for this call only.
    packet_->data = reinterpret_cast<std::uint8_t*>(const_cast<char*>(unit.data()));
    packet_->size = static_cast<int>(unit.size());
    if (avcodec_send_packet(ctx_, packet_) < 0) return std::nullopt;
    // One picture per call; when the decoder wants more input, nothing comes back. The decoder
    // keeps its reference pictures between calls, so delta frames must go through the object that
    // decoded their key frame.
    if (avcodec_receive_frame(ctx_, frame_) < 0) return std::nullopt;
    Rgb out{frame_->width, frame_->height, {}};
    out.px.resize(static_cast<std::size_t>(out.width) * out.height * 3);
    // Source and target sizes match, so this only converts colour; the cached context is rebuilt
    // only when the size or format changes.
    sws_ = sws_getCachedContext(sws_, frame_->width, frame_->height, static_cast<AVPixelFormat>(frame_->format),
                                frame_->width, frame_->height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
    std::uint8_t* dst[1] = {out.px.data()};
    int dst_stride[1] = {out.width * 3};
    sws_scale(sws_, frame_->data, frame_->linesize, 0, frame_->height, dst, dst_stride);
    return out;
  }

 private:
  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* sws_ = nullptr;
};

inline std::optional<Rgb> decode_jpeg(std::string_view file) {
  tjhandle handle = tjInitDecompress();
  int w = 0, h = 0, sub = 0, cs = 0;
  auto* data = reinterpret_cast<const unsigned char*>(file.data());
  std::optional<Rgb> out;
  // The header is read first to size the buffer; a pitch of w * 3 keeps the rows packed as Rgb
  // expects.
  if (tjDecompressHeader3(handle, data, file.size(), &w, &h, &sub, &cs) == 0) {
    Rgb rgb{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3)};
    if (tjDecompress2(handle, data, file.size(), rgb.px.data(), w, w * 3, h, TJPF_RGB, 0) == 0) out = std::move(rgb);
  }
  tjDestroy(handle);
  return out;
}

}  // namespace pelorin::testing
