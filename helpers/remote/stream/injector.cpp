#include "helpers/remote/stream/injector.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "helpers/common/numbers.h"
#include "common/utf8.h"
#include "helpers/remote/key_vocabulary.h"
#include "common/unicode_text.h"

namespace pelorin::remote::stream {

using json::Json;

namespace {

// X coordinates are 16-bit on the wire.
constexpr double kCoordMin = std::numeric_limits<std::int16_t>::min();
constexpr double kCoordMax = std::numeric_limits<std::int16_t>::max();

double fraction(const Json& msg, std::string_view key) {
  const Json* v = json::member(msg, key);
  return v ? helpers::finite_number(*v).value_or(0.5) : 0.5;
}

int coordinate(double origin, double fraction, double extent) {
  return static_cast<int>(std::lround(std::clamp(origin + fraction * (extent - 1), kCoordMin, kCoordMax)));
}

// A virtual key code that fits 16 bits; none for anything else.
std::optional<std::uint16_t> virtual_code(const Json& msg) {
  const Json* v = json::member(msg, "vk");
  return v ? helpers::exact_integer<std::uint16_t>(*v) : std::nullopt;
}

bool flag(const Json& msg, std::string_view key) { return json::get_bool(msg, key).value_or(false); }

unsigned button_of(const Json& msg) {
  auto name = json::get_string(msg, "button").value_or("left");
  if (name == "right") return kButtonRight;
  if (name == "middle") return kButtonMiddle;
  return kButtonLeft;
}

// Turns pixels plus the carried rest into whole steps (at most kMaxWheelSteps each way).
int wheel_steps(std::int64_t pixels, int& rest) {
  std::int64_t total = pixels + rest;
  std::int64_t steps = total / kWheelPixelsPerStep;
  rest = static_cast<int>(total % kWheelPixelsPerStep);
  return static_cast<int>(std::clamp<std::int64_t>(steps, -kMaxWheelSteps, kMaxWheelSteps));
}

}  // namespace

std::uint64_t flags_of(const Json* mods) {
  if (!mods || !mods->is_array()) return 0;
  std::uint64_t flags = 0;
  for (const auto& m : *mods) {
    if (m.is_string()) flags |= modifier_flag(m.get<std::string>()).value_or(0);
  }
  return flags;
}

Point point_of(const Json& msg, const Rect& display) {
  return {coordinate(display.x, fraction(msg, "x"), display.w), coordinate(display.y, fraction(msg, "y"), display.h)};
}

std::vector<std::uint16_t> Injector::press_modifiers(std::uint64_t flags, std::uint16_t except) {
  std::vector<std::uint16_t> pressed;
  for (auto code : modifier_keys(flags)) {
    if (code == except || keys_down_.contains(code)) continue;
    port_.key(code, true);
    pressed.push_back(code);
  }
  return pressed;
}

void Injector::release_modifiers(const std::vector<std::uint16_t>& pressed) {
  for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) port_.key(*it, false);
}

void Injector::wheel(const Json& msg) {
  auto pixels = [&](std::string_view key) -> std::int64_t {
    const Json* v = json::member(msg, key);
    return v ? helpers::clamped_integer<std::int32_t>(*v).value_or(0) : 0;
  };
  // Positive dy scrolls up (content moves down), positive dx scrolls left.
  int dy = wheel_steps(pixels("dy"), wheel_rest_y_);
  int dx = wheel_steps(pixels("dx"), wheel_rest_x_);
  auto click = [&](unsigned button, int n) {
    for (int i = 0; i < n && !cancelled_; ++i) {
      port_.button(button, true);
      port_.button(button, false);
    }
  };
  click(dy > 0 ? kWheelUp : kWheelDown, std::abs(dy));
  click(dx > 0 ? kWheelLeft : kWheelRight, std::abs(dx));
}

void Injector::apply(const Json& msg, const Rect& display) {
  auto kind = json::get_string(msg, "t");
  if (!kind || cancelled_) return;
  std::uint64_t flags = flags_of(json::member(msg, "mods"));
  if (*kind == "move") {
    auto p = point_of(msg, display);
    auto mods = press_modifiers(flags);
    port_.move(p.x, p.y);
    release_modifiers(mods);
  } else if (*kind == "button") {
    auto p = point_of(msg, display);
    unsigned button = button_of(msg);
    bool down = flag(msg, "down");
    auto mods = press_modifiers(flags);
    port_.move(p.x, p.y);
    port_.button(button, down);
    release_modifiers(mods);
    if (down) buttons_down_.insert(button);
    else buttons_down_.erase(button);
  } else if (*kind == "wheel") {
    auto mods = press_modifiers(flags);
    wheel(msg);
    release_modifiers(mods);
  } else if (*kind == "key") {
    auto vk = virtual_code(msg);
    if (!vk) return;
    bool down = flag(msg, "down");
    auto mods = press_modifiers(flags, *vk);
    port_.key(*vk, down);
    release_modifiers(mods);
    if (down) keys_down_.insert(*vk);
    else keys_down_.erase(*vk);
  } else if (*kind == "combo") {
    auto vk = virtual_code(msg);
    if (!vk) return;
    auto mods = press_modifiers(flags, *vk);
    port_.key(*vk, true);
    port_.flush();
    port_.pause(kComboPause);
    port_.key(*vk, false);
    release_modifiers(mods);
  } else if (*kind == "text") {
    auto text = unicode::code_points(json::get_string(msg, "text").value_or(""));
    for (const auto& run : utf8::utf16_runs(text, kTextChunkUnits)) {
      if (cancelled_) break;
      port_.type(run);
    }
  } else {
    return;
  }
  port_.flush();
}

void Injector::release_all() {
  for (unsigned b : buttons_down_) port_.button(b, false);
  for (std::uint16_t k : keys_down_) port_.key(k, false);
  buttons_down_.clear();
  keys_down_.clear();
  port_.flush();
}

}  // namespace pelorin::remote::stream
