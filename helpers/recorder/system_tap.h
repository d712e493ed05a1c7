// System-sound capture: records what the computer plays, watches the output
// route and its own health, and reopens itself with a reason when the route
// changes, the capture stalls, dies, or stays silent while sound should be
// there. Failed reopens are retried on a schedule; every reopen is logged as
// an event that the status file reports.
//
// Thread contract:
// - control work (start, stop, check, reopen, schedule_check, listener actions)
//   runs on `control`, the serial queue "pelorin.tap.control";
// - audio arrives on the backend's IO thread (`on_audio`), which only measures
//   silence, copies and posts to `work` ("pelorin.tap.work"), where it is
//   converted and appended to the "sys" chunker;
// - `report` and `drain` may be called from any thread; `lock_` guards the
//   fields the IO thread and the status writer share with the control queue.
// Callbacks from an earlier open carry its generation and are ignored once a
// newer open exists.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/json.h"
#include "helpers/common/serial_queue.h"
#include "helpers/recorder/converter.h"
#include "helpers/recorder/route.h"

namespace pelorin::recorder {

class Chunker;

// What the capture backend calls back, from its own threads.
struct TapCallbacks {
  // One IO cycle: `frames` interleaved 32-bit float frames, valid only during the call.
  std::function<void(const float* data, std::size_t frames)> audio;
  // A watched property changed (default output, output list, the output's
  // rate, streams or port, the capture's format or state).
  std::function<void()> changed;
  // The capture could not keep up (overrun).
  std::function<void()> overload;
};

// The step of an open that failed, with the sound server's error code.
struct TapFailure {
  enum Step { refused, format, open, read, start } step;
  int code = 0;
};

// The sound server side of the capture.
class TapBackend {
 public:
  virtual ~TapBackend() = default;
  virtual std::optional<Route> current_route() = 0;
  // Opens a capture of `route`'s output mix in 32-bit float and installs the
  // watchers; returns the capture's format.
  virtual std::expected<StreamFormat, TapFailure> open(const Route& route, TapCallbacks callbacks) = 0;
  // Closes the capture and removes the watchers; safe in any state. No callback
  // of the closed capture runs after it returns.
  virtual void close() = 0;
  virtual bool is_open() = 0;
  // The open capture's format now; none when it cannot be read.
  virtual std::optional<StreamFormat> capture_format() = 0;
  // Whether the open capture is still alive; none when that cannot be read.
  virtual std::optional<bool> capture_alive() = 0;
  // Whether other processes play or record; none when that cannot be told.
  virtual std::optional<OtherAudio> other_audio() = 0;
};

// The sentences a failed start returns (shown as "system" in the status).
std::string tap_failure_sentence(const TapFailure& failure);
inline constexpr const char* kNoOutput = "No sound output was found";
inline constexpr const char* kFormatUnreadable = "The computer\u2019s sound format could not be read";

class SystemTap {
 public:
  struct Deps {
    TapBackend& backend;
    helpers::TaskQueue& control;  // "pelorin.tap.control"
    helpers::TaskQueue& work;     // "pelorin.tap.work"
    Chunker& sys;
    std::function<double()> uptime;
    std::function<std::int64_t()> ms_now;
    std::function<double()> mic_loud_at;                // the microphone chunker's last_loud
    std::function<void(const std::string&)> set_state;  // posts the new system state to the main queue
    std::optional<double> simulate_stale;               // silence the first open after this many seconds
  };
  explicit SystemTap(Deps deps);
  ~SystemTap();

  std::string start();  // "on" or an error sentence
  void stop();
  bool is_on();
  bool was_on();  // some start has succeeded
  void drain();
  void schedule_check();
  void check(double mic_loud_at);
  void reopen(const std::string& reason, std::optional<std::int64_t> quiet_ms = std::nullopt);
  json::Json report();

 private:
  struct OpenCapture {
    std::optional<Converter> converter;  // used only on the work queue
    StreamFormat format;
    std::atomic<bool> ready{false};
  };
  void on_audio(int generation, const std::shared_ptr<OpenCapture>& capture, std::optional<double> stale,
               double opened_at, const float* data, std::size_t frames);

  Deps d_;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);

  // Touched only on the control queue.
  std::optional<Route> route_;
  std::string tap_format_;
  std::atomic<int> generation_{0};
  bool was_on_ = false;
  double opened_at_ = 0;
  double next_retry_ = 0;
  int retries_ = 0;
  int silent_reopens_ = 0;
  double overload_at_ = -1000;
  bool pending_check_ = false;

  std::mutex lock_;
  double last_callback_ = 0;
  double last_sound_ = 0;
  json::Json events_ = json::Json::array();
  int reopens_ = 0;
  int overloads_ = 0;
};

}  // namespace pelorin::recorder
