// Screen streaming at 1920x1080 on the current X display, while the whole
// screen changes about 120 times a second:
//   stream_bench ours   SECONDS   the streamer in a child process, paced by credits
//                                 that are handed back as frames arrive (never short)
//   stream_bench ffmpeg SECONDS   ffmpeg -f x11grab ... -c:v libx264 -tune zerolatency
//   stream_bench stages SECONDS   the capture's stages one after another on the
//                                 capture thread, each timed, and the picture's
//                                 quality after decoding (not a comparison)
// ours and ffmpeg print one line: frames a second, CPU milliseconds per frame
// of the streaming process, and the latency from a screen change to the frame
// showing it arriving on the socket or pipe (median and 90th percentile).
// stages prints the median of each stage per frame: the age of the newest
// change when the grabbed picture reaches the capture's callback, the capture
// loop's own CPU (grab, pointer, damage), the conversion to NV12, the H.264
// encode (CPU of every thread of the process) and the frame's packaging.
// Each change writes its number into a row of black and white blocks; frames
// are decoded (H.264) to read it back.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/live_capture.h"
#include "helpers/remote/stream/frame_payload.h"
#include "helpers/remote/stream/nv12_scaler.h"
#include "helpers/remote/stream/picture_pool.h"
#include "helpers/remote/stream/stream_config.h"
#include "helpers/remote/stream/stream_frame.h"
#include "helpers/remote/stream/streamer.h"
#include "helpers/remote/stream/video_encoders.h"
#include "tests/e2e/capture/decode.h"

#include <X11/Xlib.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace pelorin;
using namespace pelorin::remote::stream;

constexpr int kW = 1920, kH = 1080, kBits = 16, kBlock = 48;

// When each numbered change was drawn.
std::mutex g_mu;
std::vector<Clock::time_point> g_drawn;
std::vector<std::chrono::system_clock::time_point> g_drawn_wall;  // the same, on the clock of frame headers
std::atomic<bool> g_drawing{true};

void draw_loop() {
  Display* d = XOpenDisplay(nullptr);
  Window root = DefaultRootWindow(d);
  GC gc = XCreateGC(d, root, 0, nullptr);
  XWarpPointer(d, None, root, 0, 0, 0, 0, kW - 1, kH - 1);
  for (std::uint32_t n = 0; g_drawing; ++n) {
    // Eight stripes across the screen, their colours moved on each time.
    for (int i = 0; i < 8; ++i) {
      std::uint32_t v = (n * 37 + static_cast<std::uint32_t>(i) * 91) & 0xff;
      XSetForeground(d, gc, v << 16 | ((v * 3) & 0xff) << 8 | ((255 - v) & 0xff));
      XFillRectangle(d, root, gc, i * kW / 8, kBlock * 2, kW / 8, kH - kBlock * 2);
    }
    for (int b = 0; b < kBits; ++b) {
      XSetForeground(d, gc, (n >> b & 1) ? 0xffffff : 0);
      XFillRectangle(d, root, gc, b * kBlock, 0, kBlock, kBlock * 2);
    }
    XSync(d, False);
    {
      std::lock_guard lock(g_mu);
      g_drawn.push_back(Clock::now());
      g_drawn_wall.push_back(std::chrono::system_clock::now());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(8));
  }
  XCloseDisplay(d);
}

// The change number a picture shows; `green` gives the green value at x, y.
template <typename Green>
std::uint32_t number_shown(Green green) {
  std::uint32_t n = 0;
  for (int b = 0; b < kBits; ++b) {
    if (green(b * kBlock + kBlock / 2, kBlock) > 128) n |= 1u << b;
  }
  return n;
}

std::uint32_t number_of(const testing::Rgb& img) {
  return number_shown([&](int x, int y) { return img.at(x, y)[1]; });
}

double cpu_seconds_of(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), {});
  auto close = s.rfind(')');
  std::istringstream rest(s.substr(close + 2));
  std::string field;
  double ut = 0, st = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) ut = std::stod(field);
    if (i == 15) st = std::stod(field);
  }
  return (ut + st) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Frames counted and their latencies. Units are timed by the reading thread
// as their last byte arrives and decoded on a thread of their own, so that a
// slow decode never delays the reading (and the timing) of the next unit.
class Tally {
 public:
  int frames = 0;  // read once finish() returned
  std::vector<double> latency_ms;
  std::vector<double> to_header_ms;  // ours: from the change to the frame header, made as the encode starts
  Clock::time_point counting_from;

  Tally() : decoding_([this] { decode_loop(); }) {}
  ~Tally() { finish(); }

  // One access unit, complete at `at` (reading thread); `header_ms` is its frame header's ts.
  void arrived(std::string_view media, Clock::time_point at, std::int64_t header_ms = 0) {
    {
      std::lock_guard lock(mu_);
      queue_.push_back({std::string(media), at, header_ms});
    }
    cv_.notify_one();
  }

  // Decodes what has arrived, then stops.
  void finish() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_one();
    if (decoding_.joinable()) decoding_.join();
  }

 private:
  void decode_loop() {
    testing::H264Decoder decoder;
    for (;;) {
      Unit next;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return done_ || !queue_.empty(); });
        if (queue_.empty()) return;
        next = std::move(queue_.front());
        queue_.pop_front();
      }
      auto img = decoder.decode(next.media);
      if (!img || next.at < counting_from) continue;
      ++frames;
      std::uint32_t n = number_of(*img);
      std::lock_guard lock(g_mu);
      if (n >= g_drawn.size()) continue;
      latency_ms.push_back(std::chrono::duration<double, std::milli>(next.at - g_drawn[n]).count());
      if (next.header_ms) {
        auto drawn_ms = std::chrono::duration<double, std::milli>(g_drawn_wall[n].time_since_epoch()).count();
        to_header_ms.push_back(double(next.header_ms) - drawn_ms);
      }
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  struct Unit {
    std::string media;
    Clock::time_point at;
    std::int64_t header_ms;
  };
  std::deque<Unit> queue_;  // guarded by mu_
  bool done_ = false;       // guarded by mu_
  std::thread decoding_;
};

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[static_cast<std::size_t>(p * double(v.size() - 1))];
}

void print(const char* who, const Tally& t, double seconds, double cpu) {
  std::printf("%s fps=%.1f cpu_ms_per_frame=%.2f latency_ms_p50=%.1f latency_ms_p90=%.1f frames=%d latencies=%zu", who,
              t.frames / seconds, t.frames ? cpu * 1000 / t.frames : 0.0, percentile(t.latency_ms, 0.5),
              percentile(t.latency_ms, 0.9), t.frames, t.latency_ms.size());
  if (!t.to_header_ms.empty()) std::printf(" to_header_ms_p50=%.1f", percentile(t.to_header_ms, 0.5));
  std::printf("\n");
}

void send_json(int fd, MessageType type, const json::OrderedJson& o) {
  auto f = encode_json_frame(type, o);
  [[maybe_unused]] auto n = ::write(fd, f->data(), f->size());
}

int run_ours(double seconds) {
  int sv[2];
  ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
  pid_t child = fork();
  if (child == 0) {
    ::close(sv[1]);
    Conn conn(sv[0]);
    DisplayEntry main;
    main.id = 1;
    main.bounds = remote::Rect{0, 0, kW, kH};
    main.main = true;
    auto streamer = make_x11_streamer(conn, {main});
    conn.read_loop(
        [&](const Frame& f) {
          if (f.type == static_cast<std::uint8_t>(MessageType::config)) streamer->configure(payload_object(f.payload));
          if (f.type == static_cast<std::uint8_t>(MessageType::credit)) streamer->credit(credit_count(payload_object(f.payload)));
        },
        [](ConnEnd) { _exit(0); });
    for (;;) pause();
  }
  ::close(sv[0]);
  int fd = sv[1];
  std::thread drawer(draw_loop);
  send_json(fd, MessageType::config, {{"width", kW}, {"height", kH}, {"fps", 60}, {"kbps", 8000}});
  send_json(fd, MessageType::credit, {{"n", 8}});
  Tally t;
  auto start = Clock::now();
  t.counting_from = start + std::chrono::seconds(1);
  double cpu0 = -1;
  FrameDecoder decoder;
  char buf[1 << 16];
  auto end = t.counting_from + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (Clock::now() < end) {
    if (cpu0 < 0 && Clock::now() >= t.counting_from) cpu0 = cpu_seconds_of(child);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    auto n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    auto at = Clock::now();
    decoder.feed(std::string_view(buf, static_cast<std::size_t>(n)));
    Frame f;
    while (decoder.next(f) == FrameDecoder::Cut::frame) {
      if (f.type != static_cast<std::uint8_t>(MessageType::frame)) continue;
      send_json(fd, MessageType::credit, {{"n", 1}});
      std::size_t h = static_cast<unsigned char>(f.payload[0]) << 8 | static_cast<unsigned char>(f.payload[1]);
      auto header = payload_object(std::string_view(f.payload).substr(2, h));
      t.arrived(std::string_view(f.payload).substr(2 + h), at, header.value("ts", std::int64_t{0}));
    }
  }
  double cpu = cpu_seconds_of(child) - std::max(cpu0, 0.0);
  t.finish();
  g_drawing = false;
  drawer.join();
  ::close(fd);
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  print("ours", t, seconds, cpu);
  return 0;
}

int run_ffmpeg(double seconds) {
  int out[2];
  ::pipe2(out, O_CLOEXEC);
  const char* display = std::getenv("DISPLAY");
  pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    execlp("ffmpeg", "ffmpeg", "-loglevel", "error", "-f", "x11grab", "-framerate", "60", "-video_size", "1920x1080",
           "-i", display, "-c:v", "libx264", "-tune", "zerolatency", "-pix_fmt", "yuv420p", "-fps_mode", "passthrough", "-b:v", "8M", "-flush_packets", "1", "-f", "h264",
           "pipe:1", static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(out[1]);
  std::thread drawer(draw_loop);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecParserContext* parser = av_parser_init(codec->id);
  AVCodecContext* pctx = avcodec_alloc_context3(codec);
  Tally t;
  auto start = Clock::now();
  t.counting_from = start + std::chrono::seconds(1);
  double cpu0 = -1;
  char buf[1 << 16];
  // When each read ended, by the count of bytes read so far: a unit was
  // complete at the read that brought its last byte.
  std::deque<std::pair<std::int64_t, Clock::time_point>> reads;
  std::int64_t read_total = 0, units_total = 0;
  auto end = t.counting_from + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (Clock::now() < end) {
    if (cpu0 < 0 && Clock::now() >= t.counting_from) cpu0 = cpu_seconds_of(child);
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    auto n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    read_total += n;
    reads.emplace_back(read_total, Clock::now());
    const std::uint8_t* data = reinterpret_cast<std::uint8_t*>(buf);
    int left = static_cast<int>(n);
    while (left > 0) {
      std::uint8_t* au = nullptr;
      int au_size = 0;
      int used = av_parser_parse2(parser, pctx, &au, &au_size, data, left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
      data += used;
      left -= used;
      if (au_size <= 0) continue;
      // The parser gives a unit only once the next one begins, often a read
      // later; the units lie back to back in the stream.
      units_total += au_size;
      while (reads.front().first < units_total) reads.pop_front();
      t.arrived(std::string_view(reinterpret_cast<char*>(au), static_cast<std::size_t>(au_size)), reads.front().second);
    }
  }
  double cpu = cpu_seconds_of(child) - std::max(cpu0, 0.0);
  t.finish();
  g_drawing = false;
  drawer.join();
  kill(child, SIGTERM);
  ::close(out[0]);
  waitpid(child, nullptr, 0);
  av_parser_close(parser);
  avcodec_free_context(&pctx);
  print("ffmpeg", t, seconds, cpu);
  return 0;
}

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double process_cpu_ms() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

int run_stages(double seconds) {
  std::thread drawer(draw_loop);
  Nv12Scaler scaler;
  PicturePool pool;
  auto encoder = make_x264_encoder(kW, kH, 8000, 60);
  std::vector<std::string_view> sets(encoder->parameter_sets().begin(), encoder->parameter_sets().end());
  enum { kAge, kLoopCpu, kConvert, kConvertCpu, kEncode, kEncodeCpu, kPackage, kStages };
  const char* names[kStages] = {"change_age", "loop_cpu", "convert", "convert_cpu", "encode", "encode_cpu", "package"};
  std::vector<double> ms[kStages];
  double loop_from = thread_cpu_ms();
  bool first = true;
  testing::H264Decoder decoder;
  double squared_error = 0;  // summed over the decoded frames
  int decoded = 0;
  auto on_frame = [&](const x11::LiveFrame& f) {
    auto grabbed = Clock::now();
    double cpu_in = thread_cpu_ms();
    std::uint32_t shown = number_shown([&](int x, int y) { return f.bgrx[y * f.stride + x * 4 + 1]; });
    auto picture = pool.take(kW, kH);
    if (!scaler.scale(f.bgrx, f.width, f.height, f.stride, false, *picture)) return;
    auto converted = Clock::now();
    double cpu_converted = thread_cpu_ms(), all_converted = process_cpu_ms();
    auto sample = encoder->encode(*picture, first, converted);
    auto encoded = Clock::now();
    double all_encoded = process_cpu_ms();
    if (!sample) return;
    HeaderFields header{1, "h264", sample->key, kW, kH, 0, 0, f.changed, std::nullopt};
    std::string media = annex_b(sets, sample->sample, sample->key);
    auto payload = frame_payload(frame_header(header), media);
    auto packaged = Clock::now();
    if (auto img = decoder.decode(media)) {
      double sum = 0;
      for (int y = 0; y < kH; y += 2) {
        for (int x = 0; x < kW; x += 2) {
          const std::uint8_t* src = f.bgrx + y * f.stride + x * 4;
          const std::uint8_t* got = img->at(x, y);
          for (int c = 0; c < 3; ++c) sum += (src[2 - c] - got[c]) * (src[2 - c] - got[c]);
        }
      }
      squared_error += sum / (kW / 2 * kH / 2 * 3);
      ++decoded;
    }
    {
      std::lock_guard lock(g_mu);
      if (shown < g_drawn.size()) ms[kAge].push_back(ms_between(g_drawn[shown], grabbed));
    }
    ms[kLoopCpu].push_back(cpu_in - loop_from);
    ms[kConvert].push_back(ms_between(grabbed, converted));
    ms[kConvertCpu].push_back(cpu_converted - cpu_in);
    ms[kEncode].push_back(ms_between(converted, encoded));
    ms[kEncodeCpu].push_back(all_encoded - all_converted);
    ms[kPackage].push_back(ms_between(encoded, packaged));
    first = false;
    loop_from = thread_cpu_ms();
  };
  x11::LiveTarget target;
  target.width = kW;
  target.height = kH;
  target.fps = 60;
  auto live = x11::LiveCapture::start(target, on_frame, [](const std::string&) {});
  if (!live) {
    std::fprintf(stderr, "the capture did not start: %s\n", live.error().c_str());
    _exit(1);
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  live->reset();
  g_drawing = false;
  drawer.join();
  // The picture's quality after the round trip, against the grabbed pixels (RGB, every other pixel).
  double psnr = decoded ? 10 * std::log10(255.0 * 255.0 / std::max(squared_error / decoded, 1e-9)) : 0;
  std::printf("stages frames=%zu psnr_db=%.2f", ms[kConvert].size(), psnr);
  for (int i = 0; i < kStages; ++i) {
    std::sort(ms[i].begin(), ms[i].end());
    std::printf(" %s_ms=%.2f", names[i], ms[i].empty() ? 0.0 : ms[i][ms[i].size() / 2]);
  }
  std::printf("\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  XInitThreads();
  signal(SIGPIPE, SIG_IGN);
  if (argc < 2) {
    std::fprintf(stderr, "usage: stream_bench ours|ffmpeg|stages [seconds]\n");
    return 2;
  }
  double seconds = argc > 2 ? std::stod(argv[2]) : 5;
  std::string who = argv[1];
  if (who == "ours") return run_ours(seconds);
  if (who == "ffmpeg") return run_ffmpeg(seconds);
  if (who == "stages") return run_stages(seconds);
  std::fprintf(stderr, "usage: stream_bench ours|ffmpeg|stages [seconds]\n");
  return 2;
}
