// Screen streaming at 1920x1080 on the current X display, while the whole
// screen changes about 120 times a second:
//   stream_bench ours   SECONDS   the streamer in a child process, paced by credits
//                                 that are handed back as frames arrive (never short)
//   stream_bench ffmpeg SECONDS   ffmpeg -f x11grab ... -c:v libx264 -tune zerolatency
// Prints one line: frames a second, CPU milliseconds per frame of the
// streaming process, and the latency from a screen change to the frame
// showing it arriving on the socket or pipe (median and 90th percentile).
// Each change writes its number into a row of black and white blocks; frames
// are decoded (H.264) to read it back.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "helpers/remote/stream_config.h"
#include "helpers/remote/stream_frame.h"
#include "helpers/remote/streamer.h"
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
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(8));
  }
  XCloseDisplay(d);
}

// The change number a decoded picture shows.
std::uint32_t number_of(const testing::Rgb& img) {
  std::uint32_t n = 0;
  for (int b = 0; b < kBits; ++b) {
    if (img.at(b * kBlock + kBlock / 2, kBlock)[1] > 128) n |= 1u << b;
  }
  return n;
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

struct Tally {
  int frames = 0;
  std::vector<double> latency_ms;
  testing::H264Decoder decoder;
  Clock::time_point counting_from;

  // One access unit that arrived at `at`.
  void unit(std::string_view media, Clock::time_point at) {
    auto img = decoder.decode(media);
    if (!img || at < counting_from) return;
    ++frames;
    std::uint32_t n = number_of(*img);
    std::lock_guard lock(g_mu);
    if (n < g_drawn.size()) latency_ms.push_back(std::chrono::duration<double, std::milli>(at - g_drawn[n]).count());
  }
};

void print(const char* who, const Tally& t, double seconds, double cpu) {
  auto lat = t.latency_ms;
  std::sort(lat.begin(), lat.end());
  auto pct = [&](double p) { return lat.empty() ? 0.0 : lat[static_cast<std::size_t>(p * (lat.size() - 1))]; };
  std::printf("%s fps=%.1f cpu_ms_per_frame=%.2f latency_ms_p50=%.1f latency_ms_p90=%.1f frames=%d latencies=%zu\n",
              who, t.frames / seconds, t.frames ? cpu * 1000 / t.frames : 0.0, pct(0.5), pct(0.9), t.frames, lat.size());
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
      t.unit(std::string_view(f.payload).substr(2 + h), at);
    }
  }
  double cpu = cpu_seconds_of(child) - std::max(cpu0, 0.0);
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
  std::string unit;
  auto end = t.counting_from + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (Clock::now() < end) {
    if (cpu0 < 0 && Clock::now() >= t.counting_from) cpu0 = cpu_seconds_of(child);
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    auto n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    auto at = Clock::now();
    const std::uint8_t* data = reinterpret_cast<std::uint8_t*>(buf);
    int left = static_cast<int>(n);
    while (left > 0) {
      std::uint8_t* au = nullptr;
      int au_size = 0;
      int used = av_parser_parse2(parser, pctx, &au, &au_size, data, left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
      data += used;
      left -= used;
      // The parser gives a unit once the next one begins: it was complete at this read.
      if (au_size > 0) t.unit(std::string_view(reinterpret_cast<char*>(au), static_cast<std::size_t>(au_size)), at);
    }
  }
  double cpu = cpu_seconds_of(child) - std::max(cpu0, 0.0);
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

}  // namespace

int main(int argc, char** argv) {
  XInitThreads();
  signal(SIGPIPE, SIG_IGN);
  if (argc < 2) {
    std::fprintf(stderr, "usage: stream_bench ours|ffmpeg [seconds]\n");
    return 2;
  }
  double seconds = argc > 2 ? std::stod(argv[2]) : 5;
  std::string who = argv[1];
  if (who == "ours") return run_ours(seconds);
  if (who == "ffmpeg") return run_ffmpeg(seconds);
  std::fprintf(stderr, "usage: stream_bench ours|ffmpeg [seconds]\n");
  return 2;
}
