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
#include "helpers/remote/injector.h"
#include "helpers/remote/stream_session.h"
#include "helpers/remote/streamer.h"

namespace pelorin::remote::stream::testing {

// Records every event as a short line: "move 10,20", "button 3 down", "key 56 up", "type abc", "pause 20", "flush".
class RecordingPort final : public InputPort {
 public:
  void move(int x, int y) override { log("move " + std::to_string(x) + "," + std::to_string(y)); }
  void button(unsigned b, bool down) override { log("button " + std::to_string(b) + (down ? " down" : " up")); }
  void key(std::uint16_t vk, bool down) override { log("key " + std::to_string(vk) + (down ? " down" : " up")); }
  void type(std::u32string_view run) override {
    std::string text;
    for (char32_t c : run) text += c < 0x80 ? std::string(1, static_cast<char>(c)) : "<" + std::to_string(c) + ">";
    log("type " + text);
  }
  void pause(std::chrono::milliseconds d) override { log("pause " + std::to_string(d.count())); }
  void flush() override { log("flush"); }

  std::vector<std::string> events;
  // Called after each event is recorded (a test acts in the middle of a message).
  std::function<void(const std::string&)> on_event;

 private:
  void log(std::string e) {
    events.push_back(std::move(e));
    if (on_event) on_event(events.back());
  }
};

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
