// The real streamer on X11: live capture of the root window or a window
// (platform/x11/live_capture), scaled to NV12 on the capture thread
// into reused pictures, the window list from EWMH, x264 and libjpeg-turbo on
// the encoder thread, and the Conn as the place messages go.
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

#include "helpers/common/serial_queue.h"
#include "platform/x11/live_capture.h"
#include "platform/x11/xcb_connection.h"
#include "helpers/remote/stream/nv12_scaler.h"
#include "helpers/remote/stream/paced_streamer.h"
#include "helpers/remote/stream/picture_pool.h"
#include "helpers/remote/stream/recent_durations.h"
#include "helpers/remote/stream/video_encoders.h"
#include "helpers/remote/x11_platform.h"

namespace pelorin::remote::stream {
namespace {

class ConnSink final : public StreamSink {
 public:
  explicit ConnSink(Conn& conn) : conn_(conn) {}
  void frame(std::string payload) override { conn_.send(MessageType::frame, payload); }
  void error(const json::OrderedJson& message) override { conn_.json(MessageType::error, message); }
  void stats(const json::OrderedJson& message) override { conn_.send_latest(MessageType::stats, message); }

 private:
  Conn& conn_;
};

class X11Windows final : public WindowSource {
 public:
  X11Windows() : screen_(display_, wm_), workspace_(wm_) {}
  // A window's capture shows its client area, so the stream frames and reports that, not the frame.
  std::optional<std::vector<WindowEntry>> windows() override {
    auto list = screen_.windows();
    if (list) {
      for (auto& w : *list) w.bounds = w.content;
    }
    return list;
  }
  std::string bundle_of(std::int32_t pid) override {
    for (const auto& app : workspace_.running()) {
      if (app.pid == pid) return app.bundle;
    }
    return "";
  }

 private:
  x11::XDisplay display_;
  x11::XcbConnection wm_;
  X11Screen screen_;
  X11Workspace workspace_;
};

class X11Capture final : public CaptureSource {
 public:
  static constexpr std::chrono::milliseconds kHopAllowance{1};

  bool allowed() override { return x11::XDisplay().ok(); }

  std::optional<std::string> start(const CaptureRequest& request, CaptureCallbacks callbacks) override {
    live_.reset();
    callbacks_ = std::move(callbacks);
    set_request(request);
    auto live = x11::LiveCapture::start(target(request), [this](const x11::LiveFrame& f) { frame(f); },
                                        [this](const std::string& why) { callbacks_.failed(why); });
    if (!live) return live.error();
    live_ = std::move(*live);
    return std::nullopt;
  }

  void reconfigure(const CaptureRequest& request) override {
    set_request(request);
    if (live_) live_->retarget(target(request));
  }

  void stop() override { live_.reset(); }

  void hold(bool held) override {
    if (live_) live_->hold(held);
  }

  void want_next_at(helpers::Clock::time_point at) override {
    // The hop to the stream queue (a tenth of a millisecond) is not in the
    // measured lead; a millisecond covers it and most leads above the median.
    if (live_) live_->grab_not_before(at - helpers::Clock::duration(lead_.load()) - kHopAllowance);
  }

 private:
  static x11::LiveTarget target(const CaptureRequest& s) {
    x11::LiveTarget t;
    t.window = s.window;
    t.x = static_cast<int>(std::lround(s.source.x));
    t.y = static_cast<int>(std::lround(s.source.y));
    t.width = static_cast<int>(std::lround(s.source.w));
    t.height = static_cast<int>(std::lround(s.source.h));
    if (s.window) t.x = t.y = t.width = t.height = 0;  // the window's own contents, wherever it is
    t.cursor = s.cursor;
    t.fps = s.fps;
    return t;
  }

  void set_request(const CaptureRequest& request) {
    std::lock_guard lock(mu_);
    request_ = request;
  }

  // On the capture thread.
  void frame(const x11::LiveFrame& f) {
    CaptureRequest request;
    {
      std::lock_guard lock(mu_);
      request = request_;
    }
    auto picture = pool_.take(request.width, request.height);
    if (!scaler_.scale(f.bgrx, f.width, f.height, f.stride, request.keep_aspect, *picture)) return;
    note_lead(std::chrono::steady_clock::now() - f.grabbed_at);
    callbacks_.picture(std::move(picture), f.changed);
  }

  // How long a picture takes from the start of its grab to its hand-over: the
  // median of the last few. A picture ready early waits, and its wait is
  // latency; one ready late delays its encode by as much, which the hop
  // allowance mostly covers.
  void note_lead(helpers::Clock::duration took) {
    leads_.add(took);
    lead_ = leads_.median().count();
  }

  std::mutex mu_;
  CaptureRequest request_;  // guarded by mu_
  CaptureCallbacks callbacks_;
  Nv12Scaler scaler_;  // capture thread
  PicturePool pool_;   // capture thread
  RecentDurations leads_;                               // capture thread
  std::atomic<helpers::Clock::duration::rep> lead_{0};  // the median of leads_
  std::unique_ptr<x11::LiveCapture> live_;
};

double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class X11Streamer final : public Streamer {
 public:
  X11Streamer(Conn& conn, std::vector<DisplayEntry> displays)
      : sink_(conn),
        impl_(StreamerParts{sink_, capture_, windows_, make_x264_encoder, make_jpeg_encoder(), queue_, encoder_queue_,
                            helpers::real_clock(), wall_ms, process_cpu_seconds, std::move(displays)}) {}
  ~X11Streamer() override {
    // Ends the capture thread (it posts to the stream queue) and stops new frames before the queues go.
    impl_.stop([] {});
    queue_.sync([] {});
  }

  void configure(const json::Json& cfg) override { impl_.configure(cfg); }
  void credit(std::int64_t n) override { impl_.credit(n); }
  void keyframe() override { impl_.keyframe(); }
  void input_applied(std::int64_t n) override { impl_.input_applied(n); }
  std::uint32_t display() const override { return impl_.display(); }
  void stats() override { impl_.stats(); }
  void stop(std::function<void()> stopped) override { impl_.stop(std::move(stopped)); }

 private:
  ConnSink sink_;
  X11Windows windows_;
  X11Capture capture_;
  PacedStreamer impl_;
  // Destroyed first: the encoder queue (which posts to the stream queue), then the stream queue.
  helpers::SerialQueue queue_{"stream"};
  helpers::SerialQueue encoder_queue_{"stream encode"};
};

}  // namespace

std::unique_ptr<Streamer> make_x11_streamer(Conn& conn, std::vector<DisplayEntry> displays) {
  return std::make_unique<X11Streamer>(conn, std::move(displays));
}

}  // namespace pelorin::remote::stream
