// Decodes the media of stream frames and compares the last picture with the
// X screen, for the stream-mode tests. Usage:
//   pelorin-stream-frame-check h264|jpeg [--compare X,Y,W,H] [--probe X,Y] FILE...
// The files are decoded in order (H.264 access units in Annex-B form, or JPEG
// files); the last picture is converted to RGB. --compare reads a rectangle
// of the root window and reports the mean absolute difference per channel
// between it and the same rectangle of the picture (a picture of the whole screen).
// --probe reports the picture's colour at a point. One JSON line on stdout:
//   {"w":..,"h":..,"pictures":..,"error":..,"probe":[r,g,b]}
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <turbojpeg.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Decodes a series of H.264 access units or JPEG files into RGB pictures, keeps only the last one,
// and prints its size, the number of pictures decoded and, when asked, its mean difference from a
// rectangle of the live X screen and one pixel's colour. main reads each non-option argument whole
// with read_file and hands them all to decode_jpeg or decode_h264. Both decoders overwrite the
// caller's Picture for every picture they produce. compare_with_screen and the probe then read
// that final Picture. Any failure goes through fail, which exits with status 1.
struct Picture {
  int w = 0, h = 0;
  // Packed rows of three bytes (red, green, blue) per pixel with no padding, so pixel (x, y)
  // starts at (y * w + x) * 3; for w = 4, pixel (1, 2) starts at byte 27.
  std::vector<unsigned char> rgb;  // w * h * 3
};

// A file that cannot be opened yields an empty string, not an error.
std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "frame-check: %s\n", what);
  std::exit(1);
}

// Converts whatever pixel format the decoder produced to packed RGB24 at the same size; the
// destination stride of 3 * width matches Picture's packing, so rows land in p.rgb with no gaps.
Picture to_rgb(const AVFrame* f) {
  Picture p{f->width, f->height, std::vector<unsigned char>(std::size_t(f->width) * f->height * 3)};
  SwsContext* sws = sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width, f->height,
                                   AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!sws) fail("no conversion to RGB");
  std::uint8_t* dst[1] = {p.rgb.data()};
  int stride[1] = {3 * f->width};
  sws_scale(sws, f->data, f->linesize, 0, f->height, dst, stride);
  sws_freeContext(sws);
  return p;
}

int decode_h264(const std::vector<std::string>& units, Picture& last) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (!codec) fail("no H.264 decoder");
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  // Asks the decoder to hand out each picture as early as it can instead of holding frames back.
  ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  if (avcodec_open2(ctx, codec, nullptr) < 0) fail("cannot open the H.264 decoder");
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int pictures = 0;
  // Pulls every picture the decoder has ready; each one replaces last, so only the final picture's
  // pixels survive while pictures counts them all.
  auto drain = [&] {
    while (avcodec_receive_frame(ctx, frame) == 0) {
      last = to_rgb(frame);
      ++pictures;
    }
  };
  for (const auto& unit : units) {
    // Each string is sent as one packet, so every file must hold one whole access unit.
    if (av_new_packet(pkt, static_cast<int>(unit.size())) < 0) fail("no memory");
    std::memcpy(pkt->data, unit.data(), unit.size());
    if (avcodec_send_packet(ctx, pkt) < 0) fail("the decoder refused an access unit");
    av_packet_unref(pkt);
    drain();
  }
  // A null packet signals end of stream, and the drain after it collects pictures the decoder was
  // still holding back.
  avcodec_send_packet(ctx, nullptr);
  drain();
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return pictures;
}

// One picture per file, decoded at the size in its header straight into packed RGB; a pitch of 0
// makes each row exactly w * 3 bytes.
int decode_jpeg(const std::vector<std::string>& files, Picture& last) {
  tjhandle tj = tjInitDecompress();
  int pictures = 0;
  for (const auto& data : files) {
    int w = 0, h = 0, sub = 0, space = 0;
    auto* src = reinterpret_cast<const unsigned char*>(data.data());
    if (tjDecompressHeader3(tj, src, data.size(), &w, &h, &sub, &space) != 0) fail("not a JPEG file");
    Picture p{w, h, std::vector<unsigned char>(std::size_t(w) * h * 3)};
    if (tjDecompress2(tj, src, data.size(), p.rgb.data(), w, 0, h, TJPF_RGB, 0) != 0) fail("the JPEG does not decode");
    last = std::move(p);
    ++pictures;
  }
  tjDestroy(tj);
  return pictures;
}

// Reads the rectangle from the root window and averages the absolute per-channel differences
// against the same rectangle of the picture; for a 2 x 1 rectangle with differences 3, 0, 0 and 1,
// 2, 0 the result is 6 / 6 = 1.0.
double compare_with_screen(const Picture& p, int x, int y, int w, int h) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) fail("no X display");
  XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes,
                          ZPixmap);
  if (!img) fail("cannot read the screen");
  double sum = 0;
  if (x < 0 || y < 0 || x + w > p.w || y + h > p.h) fail("the rectangle is not inside the picture");
  for (int j = 0; j < h; ++j) {
    for (int i = 0; i < w; ++i) {
      unsigned long px = XGetPixel(img, i, j);
      // Red, green and blue come from bits 16-23, 8-15 and 0-7 of the screen pixel value.
      int ref[3] = {int((px >> 16) & 0xFF), int((px >> 8) & 0xFF), int(px & 0xFF)};
      const unsigned char* got = &p.rgb[(std::size_t(y + j) * p.w + (x + i)) * 3];
      for (int c = 0; c < 3; ++c) sum += std::abs(int(got[c]) - ref[c]);
    }
  }
  XDestroyImage(img);
  XCloseDisplay(d);
  return sum / (3.0 * w * h);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) fail("usage: h264|jpeg [--compare X,Y,W,H] [--probe X,Y] FILE...");
  std::string codec = argv[1];
  // A probe of -1, -1 means none; the range check near the end skips it.
  int cmp[4] = {0, 0, 0, 0}, probe[2] = {-1, -1};
  bool compare = false;
  std::vector<std::string> media;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--compare") == 0 && i + 1 < argc) {
      // The comparison runs only if all four numbers parse, so a malformed rectangle leaves out
      // the error field instead of failing.
      compare = std::sscanf(argv[++i], "%d,%d,%d,%d", &cmp[0], &cmp[1], &cmp[2], &cmp[3]) == 4;
    } else if (std::strcmp(argv[i], "--probe") == 0 && i + 1 < argc) {
      std::sscanf(argv[++i], "%d,%d", &probe[0], &probe[1]);
    } else {
      // Anything that is not a recognised option, including an option given as the last argument,
      // is read as a media file.
      media.push_back(read_file(argv[i]));
    }
  }
  Picture last;
  // Any codec name other than jpeg is decoded as H.264.
  int pictures = codec == "jpeg" ? decode_jpeg(media, last) : decode_h264(media, last);
  if (pictures == 0) fail("no picture decoded");
  std::printf("{\"w\":%d,\"h\":%d,\"pictures\":%d", last.w, last.h, pictures);
  if (compare) std::printf(",\"error\":%.3f", compare_with_screen(last, cmp[0], cmp[1], cmp[2], cmp[3]));
  // A probe outside the picture leaves out the probe field instead of failing.
  if (probe[0] >= 0 && probe[0] < last.w && probe[1] >= 0 && probe[1] < last.h) {
    const unsigned char* c = &last.rgb[(std::size_t(probe[1]) * last.w + probe[0]) * 3];
    std::printf(",\"probe\":[%d,%d,%d]", c[0], c[1], c[2]);
  }
  std::printf("}\n");
  return 0;
}
