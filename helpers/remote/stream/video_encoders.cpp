#include "helpers/remote/stream/video_encoders.h"

#include <sched.h>
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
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
// The largest rate (kbit/s) or buffer (kbit) given to x264, which counts both in bits in an int.
constexpr long kMaxKbit = 2'000'000;

// The cores the process may run on (its affinity), or 0 when unknown.
int usable_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  return static_cast<int>(std::thread::hardware_concurrency());
}

// The rate buffer holds about a second of the bit rate, and at least two
// frame intervals (x264 keeps the buffer at least half full after each frame,
// so with one frame's worth a frame got only half its share, and a whole
// screen changing drove the quantiser to its maximum). A screen that stands
// still is sent as one frame, which no better one follows: with a buffer two
// frames deep, a key frame of a page of text at 2000 kbit/s and 15 frames a
// second got 24 KB and came out smeared (18.6 levels off on average), where a
// second's buffer lets it take what it needs to be read. The average stays at
// the bit rate; the cost is that a single frame may be as large as a second
// of the rate, and take that long on a link of just that rate.
double buffer_seconds(double fps) { return std::max(1.0, 2 / std::max(fps, 0.01)); }

// The rate settings for the next frame, `interval` seconds after the previous
// one. x264 knows no frame's duration without a look ahead: it refills its
// rate buffer, and plans the frame's size, by one share of the bit rate per
// frame, the share of the frame rate it was opened with (`opened_fps`).
// Frames come only when the screen changes, often less often than that, and
// a screen changing twice a second got a fifteenth of the rate. So the rate
// it is told is set for each frame such that its share is what the time
// since the previous frame brings, at most a buffer's worth; in constant
// rate mode x264 takes a new rate for the next frame.
void apply_rate(x264_param_t& p, int kbps, double fps, double opened_fps, double interval) {
  double buffer = buffer_seconds(fps);
  double share = std::clamp(interval, 0.0, buffer);
  // x264 counts rates and buffer sizes in bits in an int: the rate told after
  // a pause at the highest bit rate and frame rate (50000 kbit/s x 1 s x 60)
  // would pass that, so both stay below it, sharing a little less instead.
  auto kbit = [](double v) { return static_cast<int>(std::clamp(std::lround(v), 1L, kMaxKbit)); };
  p.rc.i_rc_method = X264_RC_ABR;
  p.rc.i_bitrate = kbit(kbps * share * opened_fps);
  p.rc.i_vbv_max_bitrate = p.rc.i_bitrate;
  p.rc.i_vbv_buffer_size = kbit(kbps * buffer);
}

class X264Encoder final : public VideoEncoder {
 public:
  X264Encoder(x264_t* x, int w, int h, int kbps, double fps, double opened_fps)
      : x_(x), w_(w), h_(h), kbps_(kbps), fps_(fps), opened_fps_(opened_fps) {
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
    kbps_ = kbps;
    fps_ = fps;
  }

  std::optional<EncodedSample> encode(const Nv12Image& picture, bool key, helpers::Clock::time_point at) override {
    if (picture.width != w_ || picture.height != h_) return std::nullopt;
    // The first frame comes at the frame rate's interval, as x264 was opened.
    double interval = last_at_ ? std::chrono::duration<double>(at - *last_at_).count() : 1 / opened_fps_;
    last_at_ = at;
    retune(interval);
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
  // Tells x264 the rate for a frame `interval` seconds after the previous
  // one, when that differs from what it has.
  void retune(double interval) {
    x264_param_t p;
    x264_encoder_parameters(x_, &p);
    x264_param_t wanted = p;
    apply_rate(wanted, kbps_, fps_, opened_fps_, interval);
    if (wanted.rc.i_bitrate != p.rc.i_bitrate || wanted.rc.i_vbv_max_bitrate != p.rc.i_vbv_max_bitrate ||
        wanted.rc.i_vbv_buffer_size != p.rc.i_vbv_buffer_size)
      x264_encoder_reconfig(x_, &wanted);
  }

  x264_t* x_;
  int w_, h_;
  int kbps_;
  double fps_;
  double opened_fps_;  // the frame rate x264 counts its shares by
  std::optional<helpers::Clock::time_point> last_at_;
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
  p.i_fps_num = static_cast<std::uint32_t>(std::max(1L, std::lround(fps * 1000)));
  p.i_fps_den = 1000;
  double opened_fps = static_cast<double>(p.i_fps_num) / p.i_fps_den;
  apply_rate(p, kbps, fps, opened_fps, 1 / opened_fps);
  if (x264_param_apply_profile(&p, "high") < 0) return nullptr;
  x264_t* x = x264_encoder_open(&p);
  if (!x) return nullptr;
  auto encoder = std::make_unique<X264Encoder>(x, w, h, kbps, fps, opened_fps);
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
