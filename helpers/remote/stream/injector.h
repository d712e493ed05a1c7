// Remote input of stream mode: the viewer's input messages turned into
// pointer, wheel, key and text events, with the buttons and keys the viewer
// holds down remembered so that every way out of the session releases them.
//
// Threads: apply and release_all on one thread at a time (the session keeps
// them apart); nothing here locks. cancel may be called from any thread.
//
// Modifiers: X keeps modifier state in the server's key state, not on each
// event, so a message's `mods` are pressed around its events (and released
// after), except a modifier key the viewer already holds down with a key
// message, which stays held. The port presses only what the injector tells it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <set>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "helpers/remote/input_port.h"
#include "helpers/remote/platform.h"

namespace pelorin::remote::stream {

using remote::InputPort;

// Wheel pixels per wheel step; a remainder is carried to the next wheel message.
inline constexpr int kWheelPixelsPerStep = 40;
// At most this many steps per axis and message (a hostile 2^31 pixels is not 50 million clicks).
inline constexpr int kMaxWheelSteps = 100;
// UTF-16 code units per typed chunk.
inline constexpr std::size_t kTextChunkUnits = 16;
inline constexpr std::chrono::milliseconds kComboPause{20};

// The modifier flags of a `mods` value: the exact names "cmd", "shift",
// "option", "ctrl"; anything that is not an array of strings gives 0.
std::uint64_t flags_of(const json::Json* mods);

// The screen point of a message's `x` and `y` (fractions of `display`, 0.5
// when absent): 0 is the left or top edge, 1 one pixel inside the far edge.
// Not clamped to the display, only to the X coordinate range.
struct Point {
  int x = 0, y = 0;
  bool operator==(const Point&) const = default;
};
Point point_of(const json::Json& msg, const Rect& display);

class Injector {
 public:
  explicit Injector(InputPort& port) : port_(port) {}

  // Posts the events of one input message; `display` is the captured display's bounds.
  void apply(const json::Json& msg, const Rect& display);
  // Releases every held button and key and forgets them.
  void release_all();
  // The session is ending: the message being applied stops between its events
  // (never between a press and its own release) and later ones post nothing.
  void cancel() { cancelled_ = true; }

  const std::set<unsigned>& buttons_down() const { return buttons_down_; }
  const std::set<std::uint16_t>& keys_down() const { return keys_down_; }

 private:
  // Presses the modifier keys of `flags` not already held (returns them, to be released after).
  std::vector<std::uint16_t> press_modifiers(std::uint64_t flags, std::uint16_t except = 0xFFFF);
  void release_modifiers(const std::vector<std::uint16_t>& pressed);
  void wheel(const json::Json& msg);

  InputPort& port_;
  std::set<unsigned> buttons_down_;
  std::set<std::uint16_t> keys_down_;
  int wheel_rest_y_ = 0, wheel_rest_x_ = 0;  // pixels not yet turned into a step
  std::atomic<bool> cancelled_{false};
};

}  // namespace pelorin::remote::stream
