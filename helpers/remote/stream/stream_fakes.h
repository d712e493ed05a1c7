// Doubles of stream mode's parts, for tests.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "helpers/common/serial_queue.h"
#include "helpers/remote/clipboard.h"
#include "helpers/remote/stream/injector.h"
#include "helpers/remote/recording_port.h"
#include "helpers/remote/stream/stream_session.h"
#include "helpers/remote/stream/streamer.h"

namespace pelorin::remote::stream::testing {

using remote::testing::RecordingPort;

// Runs posted tasks at once on the caller's thread; delayed tasks wait until the test fires them.
class InlineQueue final : public helpers::TaskQueue {
 public:
  void post(Task task) override { task(); }
  void post_after(std::chrono::nanoseconds delay, Task task) override {
    std::lock_guard lock(mu);
    delayed.emplace_back(delay, std::move(task));
  }
  void sync(Task task) override { task(); }
  void fire_delayed() {
    std::vector<std::pair<std::chrono::nanoseconds, Task>> due;
    {
      std::lock_guard lock(mu);
      due.swap(delayed);
    }
    for (auto& [delay, task] : due) task();
  }

  std::mutex mu;
  std::vector<std::pair<std::chrono::nanoseconds, Task>> delayed;
};

// Records what the session asks of the capture.
class RecordingCapture final : public Streamer {
 public:
  void configure(const json::Json& cfg) override { calls.push_back("configure " + cfg.dump()); }
  void credit(std::int64_t n) override { calls.push_back("credit " + std::to_string(n)); }
  void keyframe() override { calls.push_back("keyframe"); }
  void input_applied(std::int64_t n) override { calls.push_back("input " + std::to_string(n)); }
  std::uint32_t display() const override { return shown; }
  void stats() override { calls.push_back("stats"); }
  void stop(std::function<void()> on_stopped) override {
    calls.push_back("stop");
    stopped = std::move(on_stopped);
  }

  std::vector<std::string> calls;
  std::uint32_t shown = 0;
  std::function<void()> stopped;
};

class FakeClipboard final : public Clipboard {
 public:
  std::optional<std::string> text() override { return held; }
  void set_text(const std::string& text) override { held = text; }
  std::optional<std::string> held;
};

}  // namespace pelorin::remote::stream::testing
