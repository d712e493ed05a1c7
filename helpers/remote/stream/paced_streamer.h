// The streamer's logic over its parts (capture source, window list, encoders,
// queues, clocks), so that it runs on doubles in tests and on X11 in the helper.
//
// Threads: the public members post their work to the stream queue, which owns
// the settings, the pacer, the shared window and the follow timer. Captured
// pictures hop from the capture thread to the stream queue. The pump hands at
// most one frame at a time to the encoder queue, which owns the H.264 session
// and sends the frames; while it encodes, the next picture waits in the pacer
// (only the newest is kept), so a slow encoder never builds a backlog. As an
// encode starts, the capture is told when the next picture is wanted (the end
// of the frame interval, or of the encode when encodes take longer), so that
// it grabs the screen just in time instead of handing over a picture that waits.
// display(), the statistics and stop() read single atomic words.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "helpers/common/clock.h"
#include "helpers/common/serial_queue.h"
#include "helpers/remote/stream/frame_payload.h"
#include "helpers/remote/stream/pacer.h"
#include "helpers/remote/stream/recent_durations.h"
#include "helpers/remote/stream/stream_capture.h"
#include "helpers/remote/stream/stream_config.h"
#include "helpers/remote/stream/stream_encoders.h"
#include "helpers/remote/stream/streamer.h"

namespace pelorin::remote::stream {

// Where the streamer's messages go (the Conn, or a recording double).
class StreamSink {
 public:
  virtual ~StreamSink() = default;
  virtual void frame(std::string payload) = 0;               // a frame message's payload
  virtual void error(const json::OrderedJson& message) = 0;  // an error message
  virtual void stats(const json::OrderedJson& message) = 0;  // a statistics message
};

// The error texts the starter sees.
inline constexpr const char* kNoPermission = "Screen Recording isn\u2019t allowed for \u201cPelorin\u201d on this Mac";
inline constexpr const char* kNoDisplay = "No display to show";
inline constexpr const char* kNoWindow = "The shared app has no window open";
inline constexpr const char* kWindowClosed = "The shared app\u2019s window closed";
inline constexpr const char* kEncoderFailed = "The video encoder couldn\u2019t start";
inline constexpr const char* kCaptureStopped = "The capture stopped: ";

inline constexpr std::chrono::seconds kFollowInterval{1};
inline constexpr std::chrono::seconds kStopDeadline{1};

struct StreamerParts {
  StreamSink& sink;
  CaptureSource& capture;
  WindowSource& windows;
  VideoEncoderFactory video;
  JpegEncoder jpeg;
  helpers::TaskQueue& queue;          // the stream queue
  helpers::TaskQueue& encoder_queue;  // the encoder thread
  helpers::Clock& clock;              // monotonic: pacing and statistics
  std::function<std::int64_t()> wall_ms;  // milliseconds since 1970, for frame headers
  std::function<double()> cpu_seconds;    // the process's CPU time so far (user + system)
  std::vector<DisplayEntry> displays;
};

class PacedStreamer final : public Streamer {
 public:
  explicit PacedStreamer(StreamerParts parts);
  // Waits for the stop deadline thread (tests; the helper ends by exiting).
  ~PacedStreamer() override;

  void configure(const json::Json& cfg) override;
  void credit(std::int64_t n) override;
  void keyframe() override;
  void input_applied(std::int64_t n) override;
  std::uint32_t display() const override { return display_.load(); }
  void stats() override;
  void stop(std::function<void()> stopped) override;

 private:
  // On the stream queue.
  void apply(const json::Json& cfg);
  void start_capture();
  bool start_app_capture();
  bool start_display_capture();
  CaptureRequest capture_request() const;
  void follow_after(std::uint64_t generation);
  void follow_tick(std::uint64_t generation);
  void picture(std::uint64_t generation, Picture picture, double changed);
  void pump();
  void error(const std::string& text, bool gone = false);
  std::optional<WindowEntry> shared_window();
  std::vector<Rect> display_bounds() const;
  // On the encoder queue.
  void encode(Picture picture, bool key, HeaderFields header, int kbps, double fps, helpers::Clock::time_point start);
  void send(const HeaderFields& header, const std::string& media);
  void finish_stop();

  StreamerParts p_;
  StreamSettings settings_;
  Pacer<Picture> pacer_;
  bool capturing_ = false;
  bool encoding_ = false;         // a frame is with the encoder queue
  RecentDurations recent_encodes_;  // from the pump to the encode's end
  Rect win_;                      // the shared window's frame (app mode)
  std::uint64_t capture_generation_ = 0;  // pictures of an older capture are dropped
  std::uint64_t follow_generation_ = 0;   // ticks of a replaced or stopped follow timer do nothing
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint32_t> display_{0};
  std::atomic<std::int64_t> last_in_{0};
  std::atomic<double> latest_dirty_{0};
  std::atomic<double> encode_ms_{0};

  std::mutex stats_mu_;
  double cpu0_ = 0;
  helpers::Clock::time_point cpu_at_;

  // Encoder queue only.
  std::unique_ptr<VideoEncoder> video_;
  int enc_w_ = 0, enc_h_ = 0;

  std::mutex stop_mu_;
  std::condition_variable stop_cv_;
  std::function<void()> stopped_;
  bool stop_reported_ = false;
  std::thread stop_deadline_;
};

}  // namespace pelorin::remote::stream
