// The real streamer on a private X server (run by tests/stages/70-remote-control.sh
// under Xvfb with openbox): known pictures on the screen or in a window come
// back as H.264 or JPEG frames that decode to those pixels.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "helpers/remote/stream/frame_payload.h"
#include "helpers/remote/stream/stream_frame.h"
#include "helpers/remote/stream/streamer.h"
#include "tests/e2e/capture/decode.h"

// After gtest: Xlib's macros (None, Bool) would clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace pelorin::remote::stream {
namespace {

using namespace std::chrono_literals;

struct Colour {
  int r, g, b;
};
constexpr Colour kRed{220, 40, 40}, kGreen{40, 200, 60}, kBlue{40, 60, 220}, kYellow{230, 220, 60},
    kWhite{250, 250, 250}, kMagenta{210, 40, 200}, kCyan{40, 210, 210}, kBlack{0, 0, 0};

unsigned long pixel(Colour c) { return static_cast<unsigned long>(c.r << 16 | c.g << 8 | c.b); }

// A frame message as the starter reads it.
struct Got {
  json::Json header;
  std::string media;
};

// The starter's end of the socket.
class Starter {
 public:
  explicit Starter(int fd) : fd_(fd) {}
  ~Starter() { ::close(fd_); }

  // The next message of `type` within `limit` (others are kept in `seen`).
  std::optional<Frame> next(MessageType type, std::chrono::milliseconds limit = 10s) {
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      Frame f;
      while (decoder_.next(f) == FrameDecoder::Cut::frame) {
        if (f.type == static_cast<std::uint8_t>(type)) return f;
        seen.push_back(f);
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left <= 0ms) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[1 << 16];
      auto n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      decoder_.feed(std::string_view(buf, static_cast<std::size_t>(n)));
    }
  }

  std::optional<Got> frame(std::chrono::milliseconds limit = 10s) {
    auto f = next(MessageType::frame, limit);
    if (!f || f->payload.size() < 2) return std::nullopt;
    std::size_t h = static_cast<unsigned char>(f->payload[0]) << 8 | static_cast<unsigned char>(f->payload[1]);
    return Got{json::Json::parse(f->payload.substr(2, h)), f->payload.substr(2 + h)};
  }

  std::vector<Frame> seen;

 private:
  int fd_;
  FrameDecoder decoder_;
};

// Every channel of the picture at (x, y) within `tolerance` of `c`.
::testing::AssertionResult looks_like(const testing::Rgb& img, int x, int y, Colour c, int tolerance = 18) {
  const std::uint8_t* p = img.at(x, y);
  if (std::abs(p[0] - c.r) <= tolerance && std::abs(p[1] - c.g) <= tolerance && std::abs(p[2] - c.b) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "at " << x << "," << y << " got " << int(p[0]) << "," << int(p[1]) << ","
                                       << int(p[2]) << " wanted " << c.r << "," << c.g << "," << c.b;
}

class StreamerOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    d_ = XOpenDisplay(nullptr);
    ASSERT_NE(d_, nullptr) << "needs an X display";
    w_ = DisplayWidth(d_, DefaultScreen(d_));
    h_ = DisplayHeight(d_, DefaultScreen(d_));
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    conn_ = std::make_unique<Conn>(sv[0]);
    starter_ = std::make_unique<Starter>(sv[1]);
    DisplayEntry main;
    main.id = 1;
    main.bounds = Rect{0, 0, double(w_), double(h_)};
    main.main = true;
    streamer_ = make_x11_streamer(*conn_, {main});
    // The pointer out of the way, in the bottom-right corner.
    XWarpPointer(d_, None, DefaultRootWindow(d_), 0, 0, 0, 0, w_ - 1, h_ - 1);
    XSync(d_, False);
  }
  void TearDown() override {
    streamer_.reset();
    conn_.reset();
    if (!d_) return;
    for (Window win : windows_) XDestroyWindow(d_, win);
    XClearWindow(d_, DefaultRootWindow(d_));  // the root as the suites after these found it
    XCloseDisplay(d_);
  }

  void fill(Window win, int x, int y, int w, int h, Colour c) {
    GC gc = XCreateGC(d_, win, 0, nullptr);
    XSetSubwindowMode(d_, gc, IncludeInferiors);
    XSetForeground(d_, gc, pixel(c));
    XFillRectangle(d_, win, gc, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
    XFreeGC(d_, gc);
    XSync(d_, False);
  }

  // The root in four quadrants: red, green / blue, yellow.
  void paint_quadrants() {
    Window root = DefaultRootWindow(d_);
    fill(root, 0, 0, w_ / 2, h_ / 2, kRed);
    fill(root, w_ / 2, 0, w_ - w_ / 2, h_ / 2, kGreen);
    fill(root, 0, h_ / 2, w_ / 2, h_ - h_ / 2, kBlue);
    fill(root, w_ / 2, h_ / 2, w_ - w_ / 2, h_ - h_ / 2, kYellow);
  }

  // A mapped top-level window filled with `c`; with `owned` it names this process and the class.
  Window window(int w, int h, Colour c, bool owned) {
    XSetWindowAttributes a{};
    a.background_pixel = pixel(c);
    Window win = XCreateWindow(d_, DefaultRootWindow(d_), 100, 100, static_cast<unsigned>(w), static_cast<unsigned>(h),
                               0, CopyFromParent, InputOutput, CopyFromParent, CWBackPixel, &a);
    XClassHint hint{const_cast<char*>("capture-fixture"), const_cast<char*>(owned ? "pelorin-capture-fixture" : "other")};
    XSetClassHint(d_, win, &hint);
    if (owned) {
      long pid = ::getpid();
      XChangeProperty(d_, win, XInternAtom(d_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&pid), 1);
    }
    XSelectInput(d_, win, ExposureMask);
    XMapWindow(d_, win);
    XSync(d_, False);
    windows_.push_back(win);
    // Mapped and drawn once the window manager has framed it.
    for (int i = 0; i < 400; ++i) {
      XWindowAttributes attrs{};
      XGetWindowAttributes(d_, win, &attrs);
      if (attrs.map_state == IsViewable) break;
      std::this_thread::sleep_for(10ms);
    }
    XClearWindow(d_, win);
    XSync(d_, False);
    // Listed by the window manager, where the streamer looks windows up.
    for (int i = 0; i < 500 && !listed(win); ++i) std::this_thread::sleep_for(10ms);
    return win;
  }

  bool listed(Window win) {
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(d_, DefaultRootWindow(d_), XInternAtom(d_, "_NET_CLIENT_LIST_STACKING", False), 0, 4096,
                           False, XA_WINDOW, &type, &format, &count, &after, &data) == Success && data) {
      auto* ids = reinterpret_cast<unsigned long*>(data);
      for (unsigned long i = 0; i < count; ++i) found = found || ids[i] == win;
      XFree(data);
    }
    return found;
  }

  // The window's place on the root.
  std::pair<int, int> origin(Window win) {
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(d_, win, DefaultRootWindow(d_), 0, 0, &x, &y, &child);
    return {x, y};
  }

  Display* d_ = nullptr;
  int w_ = 0, h_ = 0;
  std::unique_ptr<Conn> conn_;
  std::unique_ptr<Starter> starter_;
  std::unique_ptr<Streamer> streamer_;
  std::vector<Window> windows_;
};

TEST_F(StreamerOnX, H264FramesDecodeToTheScreenAndFollowItsChanges) {
  paint_quadrants();
  streamer_->configure(json::Json{{"width", 960}, {"height", 540}, {"kbps", 4000}});
  // No frame flows before a credit.
  EXPECT_FALSE(starter_->frame(400ms));
  streamer_->credit(1);
  auto first = starter_->frame();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->header["c"], "h264");
  EXPECT_EQ(first->header["k"], true);
  EXPECT_EQ(first->header["w"], 960);
  EXPECT_EQ(first->header["h"], 540);
  EXPECT_EQ(first->header["d"], 1);
  EXPECT_FALSE(first->header.contains("win"));
  // A key frame starts with the sequence parameter set after a start code.
  ASSERT_GT(first->media.size(), 5u);
  EXPECT_EQ(first->media.substr(0, 4), std::string("\0\0\0\1", 4));
  EXPECT_EQ(first->media[4] & 0x1f, 7);

  testing::H264Decoder decoder;
  auto img = decoder.decode(first->media);
  ASSERT_TRUE(img);
  ASSERT_EQ(img->width, 960);
  EXPECT_TRUE(looks_like(*img, 240, 135, kRed));
  EXPECT_TRUE(looks_like(*img, 720, 135, kGreen));
  EXPECT_TRUE(looks_like(*img, 240, 405, kBlue));
  EXPECT_TRUE(looks_like(*img, 720, 405, kYellow));

  // A quarter of the screen changes: a delta frame showing it, about a quarter dirty.
  fill(DefaultRootWindow(d_), 0, 0, w_ / 2, h_ / 2, kWhite);
  streamer_->credit(1);
  auto second = starter_->frame();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->header["k"], false);
  EXPECT_NEAR(second->header["dirty"].get<double>(), 0.25, 0.05);
  img = decoder.decode(second->media);
  ASSERT_TRUE(img);
  EXPECT_TRUE(looks_like(*img, 240, 135, kWhite));
  EXPECT_TRUE(looks_like(*img, 720, 405, kYellow));

  // A key frame on request, of the unchanged screen.
  streamer_->keyframe();
  streamer_->credit(1);
  auto key = starter_->frame();
  ASSERT_TRUE(key);
  EXPECT_EQ(key->header["k"], true);
  EXPECT_EQ(key->media[4] & 0x1f, 7);
  testing::H264Decoder fresh;  // a key frame decodes on its own
  img = fresh.decode(key->media);
  ASSERT_TRUE(img);
  EXPECT_TRUE(looks_like(*img, 240, 135, kWhite));
  EXPECT_TRUE(looks_like(*img, 240, 405, kBlue));

  // The pointer alone moving is a change too: a frame with a sliver of the screen dirty.
  XWarpPointer(d_, None, DefaultRootWindow(d_), 0, 0, 0, 0, w_ / 4, h_ * 3 / 4);
  XSync(d_, False);
  streamer_->credit(1);
  auto moved = starter_->frame();
  ASSERT_TRUE(moved);
  EXPECT_GT(moved->header["dirty"].get<double>(), 0);
  EXPECT_LT(moved->header["dirty"].get<double>(), 0.01);
}

TEST_F(StreamerOnX, JpegFramesDecodeToTheScreen) {
  paint_quadrants();
  streamer_->configure(json::Json{{"width", 640}, {"height", 360}, {"codec", "jpeg"}, {"kbps", 4000}});
  streamer_->credit(2);
  auto got = starter_->frame();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->header["c"], "jpeg");
  EXPECT_EQ(got->header["k"], true);
  auto img = testing::decode_jpeg(got->media);
  ASSERT_TRUE(img);
  ASSERT_EQ(img->width, 640);
  ASSERT_EQ(img->height, 360);
  EXPECT_TRUE(looks_like(*img, 160, 90, kRed));
  EXPECT_TRUE(looks_like(*img, 480, 90, kGreen));
  EXPECT_TRUE(looks_like(*img, 160, 270, kBlue));
  EXPECT_TRUE(looks_like(*img, 480, 270, kYellow));

  // The codec changes without a restart: the next change comes as H.264.
  streamer_->configure(json::Json{{"codec", "h264"}});
  streamer_->keyframe();
  fill(DefaultRootWindow(d_), 0, 0, w_ / 2, h_ / 2, kWhite);
  auto next = starter_->frame();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->header["c"], "h264");
  EXPECT_EQ(next->header["w"], 640);
}

TEST_F(StreamerOnX, AppModeShowsOnlyTheWindowLetterboxedAndFollowsItsMoves) {
  paint_quadrants();
  Window shared = window(400, 200, kMagenta, true);
  auto [x, y] = origin(shared);
  // Another program's window over the middle of the shared one.
  Window cover = window(120, 80, kCyan, false);
  XMoveWindow(d_, cover, x + 140, y + 60);
  XRaiseWindow(d_, cover);
  XSync(d_, False);

  // The shared application is this process, known by the desktop file it was launched from.
  ASSERT_TRUE(std::getenv("GIO_LAUNCHED_DESKTOP_FILE"))
      << "run with GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/org.example.CaptureFixture.desktop";
  streamer_->configure(json::Json{{"app", "org.example.CaptureFixture"}, {"width", 800}, {"height", 600}});
  streamer_->credit(8);
  auto got = starter_->frame();
  ASSERT_TRUE(got) << (starter_->seen.empty() ? "" : starter_->seen.front().payload);
  EXPECT_EQ(got->header["win"], json::Json::array({x, y, 400, 200}));
  EXPECT_EQ(got->header["fit"], json::Json::array({0, 100, 800, 400}));
  EXPECT_EQ(got->header["secure"], false);
  testing::H264Decoder decoder;
  auto img = decoder.decode(got->media);
  ASSERT_TRUE(img);
  EXPECT_TRUE(looks_like(*img, 400, 300, kMagenta));  // under the covering window
  EXPECT_TRUE(looks_like(*img, 100, 150, kMagenta));
  EXPECT_TRUE(looks_like(*img, 400, 40, kBlack));     // the letterbox band
  EXPECT_TRUE(looks_like(*img, 400, 560, kBlack));

  // The window moves: frames carry its new place within a few follow ticks.
  XMoveWindow(d_, shared, x + 150, y + 40);
  XSync(d_, False);
  auto [nx, ny] = origin(shared);
  // The window manager moves it when it gets to the request.
  for (int i = 0; i < 500 && nx == x; ++i) {
    std::this_thread::sleep_for(10ms);
    std::tie(nx, ny) = origin(shared);
  }
  ASSERT_NE(nx, x);
  bool followed = false;
  for (int i = 0; i < 50 && !followed; ++i) {
    streamer_->credit(1);
    XClearWindow(d_, shared);  // something to send
    XSync(d_, False);
    if (auto f = starter_->frame(500ms)) followed = f->header["win"] == json::Json::array({nx, ny, 400, 200});
  }
  EXPECT_TRUE(followed);
}

}  // namespace
}  // namespace pelorin::remote::stream
