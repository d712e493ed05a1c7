#include "helpers/remote/stream/video_encoders.h"

#include <sched.h>
#include <turbojpeg.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <thread>

extern "C" {
#include <x264.h>
}

namespace pelorin::remote::stream {
namespace {

// The key-frame interval: in practice only forced key frames (capture start, key-frame requests).
constexpr int kKeyInterval = 100000;
// ITU-R BT.601 colour description, as the capture's conversion uses.
constexpr int kBt601 = 6;
// Chroma sample location type 1: centred between the four luma samples.
constexpr int kChromaCentre = 1;

// The cores the process may run on (its affinity), or 0 when unknown.
int usable_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  return static_cast<int>(std::thread::hardware_concurrency());
}

void apply_rate(x264_param_t& p, int kbps, double fps) {
  p.rc.i_rc_method = X264_RC_ABR;
  p.rc.i_bitrate = kbps;
  // A rate buffer two frames deep keeps frame sizes even, so no frame waits
  // on the wire for long. x264 keeps the buffer at least half full after each
  // frame: with one frame's worth it allowed a frame only half its share, and
  // where a picture could not get that small (a whole screen changing, each
  // block costing a few bits whatever the quantiser) it raised the quantiser
  // to its maximum and the picture fell apart although the frames fitted.
  p.rc.i_vbv_max_bitrate = kbps;
  p.rc.i_vbv_buffer_size = std::max(1, static_cast<int>(std::lround(2 * kbps / std::max(fps, 0.1))));
  p.i_fps_num = static_cast<std::uint32_t>(std::max(1L, std::lround(fps * 1000)));
  p.i_fps_den = 1000;
}

class X264Encoder final : public VideoEncoder {
 public:
  X264Encoder(x264_t* x, int w, int h) : x_(x), w_(w), h_(h) {
    x264_nal_t* nals = nullptr;
    int count = 0;
    if (x264_encoder_headers(x_, &nals, &count) < 0) return;
    for (int i = 0; i < count; ++i) {
      // Without start codes each unit carries a 4-byte length first.
      if ((nals[i].i_type == NAL_SPS || nals[i].i_type == NAL_PPS) && nals[i].i_payload > 4)
        sets_.emplace_back(reinterpret_cast<const char*>(nals[i].p_payload) + 4, nals[i].i_payload - 4);
    }
  }
  ~X264Encoder() override { x264_encoder_close(x_); }

  const std::vector<std::string>& parameter_sets() const override { return sets_; }

  void set_rate(int kbps, double fps) override {
    x264_param_t p;
    x264_encoder_parameters(x_, &p);
    apply_rate(p, kbps, fps);
    x264_encoder_reconfig(x_, &p);
  }

  std::optional<EncodedSample> encode(const Nv12Image& picture, bool key) override {
    if (picture.width != w_ || picture.height != h_) return std::nullopt;
    x264_picture_t in, out;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_NV12;
    in.img.i_plane = 2;
    in.img.plane[0] = const_cast<std::uint8_t*>(picture.luma());
    in.img.plane[1] = const_cast<std::uint8_t*>(picture.chroma());
    in.img.i_stride[0] = in.img.i_stride[1] = picture.width;
    in.i_type = key ? X264_TYPE_IDR : X264_TYPE_AUTO;
    in.i_pts = pts_++;
    x264_nal_t* nals = nullptr;
    int count = 0;
    int size = x264_encoder_encode(x_, &nals, &count, &in, &out);
    if (size <= 0 || count <= 0) return std::nullopt;
    // The units of one frame lie back to back in one buffer.
    return EncodedSample{std::string(reinterpret_cast<const char*>(nals[0].p_payload), static_cast<std::size_t>(size)),
                         out.b_keyframe != 0};
  }

 private:
  x264_t* x_;
  int w_, h_;
  std::int64_t pts_ = 0;
  std::vector<std::string> sets_;
};

}  // namespace

std::unique_ptr<VideoEncoder> make_x264_encoder(int w, int h, int kbps, double fps) {
  x264_param_t p;
  if (x264_param_default_preset(&p, "superfast", "zerolatency") < 0) return nullptr;
  p.i_width = w;
  p.i_height = h;
  p.i_csp = X264_CSP_NV12;
  p.i_bframe = 0;
  p.i_keyint_max = kKeyInterval;
  p.i_keyint_min = 1;
  p.i_scenecut_threshold = 0;  // key frames only when forced
  p.b_vfr_input = 0;
  p.b_repeat_headers = 0;  // parameter sets come from the headers, placed before each key frame by the streamer
  p.b_annexb = 0;          // length-prefixed units, converted to start codes by annex_b
  p.i_log_level = X264_LOG_NONE;
  // No weighted prediction: its analysis runs before the frame's slices are
  // shared out among the threads, so it made every encode about a quarter
  // longer; it only helps fades, which a screen seldom shows.
  p.analyse.i_weighted_pred = X264_WEIGHTP_NONE;
  // No adaptive quantisation and only 16x16 intra blocks in P frames: each
  // costs a pass over the whole frame (the variance of every block, the small
  // intra partitions tried for every block) for a share of the encode's time
  // (about a tenth together) without a measurable gain in the decoded
  // picture's error on screen content; key frames keep every intra partition.
  p.rc.i_aq_mode = X264_AQ_NONE;
  p.analyse.inter = 0;
  // Whole-pixel motion search only: most of what moves on a screen (scrolled
  // text, dragged windows) moves by whole pixels, so the quarter-pixel
  // refinement cost a tenth to a fifth of the streaming process's CPU without a
  // measurable gain in the decoded picture's error; a scaled-down stream,
  // whose movements come out as fractions of a pixel, pays a little residual.
  p.analyse.i_subpel_refine = 0;
  // A slice thread for three of every four cores, not x264's one and a half
  // per core: an encode waits for its slowest slice, and with more slices than
  // free cores (the X server, the capture and the reader need theirs) some
  // slice waits for a core; each slice also costs a thread's wake-up. Six
  // slices on eight cores gave frames about 2.5 ms sooner than twelve, with
  // less CPU; seven or more were slower again.
  // The cores counted are those this process may run on, so a stream pinned
  // to a few cores does not split its frames among more slices than it has.
  if (int cores = usable_cores(); cores > 0) p.i_threads = std::max(1, cores * 3 / 4);
  p.vui.i_colorprim = p.vui.i_transfer = p.vui.i_colmatrix = kBt601;
  p.vui.b_fullrange = 0;
  // The conversion averages each 2 x 2 block of pixels: its chroma samples sit
  // at the block's centre, not on the left column as decoders otherwise assume.
  p.vui.i_chroma_loc = kChromaCentre;
  apply_rate(p, kbps, fps);
  if (x264_param_apply_profile(&p, "high") < 0) return nullptr;
  x264_t* x = x264_encoder_open(&p);
  if (!x) return nullptr;
  auto encoder = std::make_unique<X264Encoder>(x, w, h);
  if (encoder->parameter_sets().size() != 2) return nullptr;
  return encoder;
}

JpegEncoder make_jpeg_encoder() {
  struct Compressor {
    tjhandle handle = tjInitCompress();
    std::vector<std::uint8_t> cb, cr;
    std::array<std::uint8_t, 256> luma{}, chroma{};
    Compressor() {
      // NV12 pictures are video range; JPEG files are full range.
      for (int v = 0; v < 256; ++v) {
        luma[v] = static_cast<std::uint8_t>(std::clamp(std::lround((v - 16) * 255.0 / 219.0), 0L, 255L));
        chroma[v] = static_cast<std::uint8_t>(std::clamp(std::lround((v - 128) * 255.0 / 224.0 + 128), 0L, 255L));
      }
    }
    ~Compressor() {
      if (handle) tjDestroy(handle);
    }
  };
  auto c = std::make_shared<Compressor>();
  return [c](const Nv12Image& picture, double quality) -> std::optional<std::string> {
    if (!c->handle) return std::nullopt;
    int w = picture.width, h = picture.height;
    std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    std::vector<std::uint8_t> y(n);
    for (std::size_t i = 0; i < n; ++i) y[i] = c->luma[picture.luma()[i]];
    c->cb.resize(n / 4);
    c->cr.resize(n / 4);
    const std::uint8_t* uv = picture.chroma();
    for (std::size_t i = 0; i < n / 4; ++i) {
      c->cb[i] = c->chroma[uv[2 * i]];
      c->cr[i] = c->chroma[uv[2 * i + 1]];
    }
    const unsigned char* planes[3] = {y.data(), c->cb.data(), c->cr.data()};
    int strides[3] = {w, w / 2, w / 2};
    unsigned char* out = nullptr;
    unsigned long size = 0;
    int q = static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100));
    if (tjCompressFromYUVPlanes(c->handle, planes, w, strides, h, TJSAMP_420, &out, &size, std::max(q, 1),
                                TJFLAG_FASTDCT) != 0) {
      tjFree(out);
      return std::nullopt;
    }
    std::string file(reinterpret_cast<const char*>(out), size);
    tjFree(out);
    return file;
  };
}

}  // namespace pelorin::remote::stream
