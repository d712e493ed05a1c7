// The recording double of the input port, for the tests of both modes.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "helpers/remote/input_port.h"

namespace pelorin::remote::testing {

// Records every event as a short line: "move 10,20", "button 3 down", "key 56 up",
// "code 33 down", "type abc", "pause 20", "flush", "wake".
class RecordingPort final : public InputPort {
 public:
  void move(int x, int y) override { log("move " + std::to_string(x) + "," + std::to_string(y)); }
  void button(unsigned b, bool down) override { log("button " + std::to_string(b) + (down ? " down" : " up")); }
  void key(std::uint16_t vk, bool down) override { log("key " + std::to_string(vk) + (down ? " down" : " up")); }
  void key_code(std::uint32_t code, bool down) override {
    log("code " + std::to_string(code) + (down ? " down" : " up"));
  }
  void type(std::u32string_view run) override {
    std::string text;
    for (char32_t c : run) text += c < 0x80 ? std::string(1, static_cast<char>(c)) : "<" + std::to_string(c) + ">";
    if (on_type) on_type(run);
    log("type " + text);
  }
  void pause(std::chrono::milliseconds d) override { log("pause " + std::to_string(d.count())); }
  void flush() override { log("flush"); }
  KeyboardLayout layout() override { return keyboard; }
  bool secure_input() override { return secure; }
  void wake_display() override { log("wake"); }

  // The events other than "flush".
  std::vector<std::string> posted() const {
    std::vector<std::string> out;
    std::ranges::copy_if(events, std::back_inserter(out), [](const std::string& e) { return e != "flush"; });
    return out;
  }

  std::vector<std::string> events;
  // Called after each event is recorded (a test acts in the middle of a message).
  std::function<void(const std::string&)> on_event;
  // Called with each typed run before it is recorded (a test plays the application that reads it).
  std::function<void(std::u32string_view)> on_type;
  KeyboardLayout keyboard;
  bool secure = false;

 private:
  void log(std::string e) {
    events.push_back(std::move(e));
    if (on_event) on_event(events.back());
  }
};

}  // namespace pelorin::remote::testing
