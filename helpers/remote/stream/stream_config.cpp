#include "helpers/remote/stream/stream_config.h"

#include <algorithm>
#include <cmath>

#include "helpers/common/numbers.h"

namespace pelorin::remote::stream {

namespace {

using json::Json;

// Stores an id key when it is an exact unsigned 32-bit value that differs.
bool take_id(const Json& cfg, const char* key, std::uint32_t& field) {
  const Json* v = json::member(cfg, key);
  if (!v) return false;
  auto id = helpers::exact_integer<std::uint32_t>(*v);
  if (!id || *id == field) return false;
  field = *id;
  return true;
}

bool take_side(const Json& cfg, const char* key, int& field) {
  const Json* v = json::member(cfg, key);
  if (!v) return false;
  auto d = helpers::finite_number(*v);
  if (!d || *d == field) return false;
  double clamped = std::clamp(std::trunc(*d), static_cast<double>(kMinSide), static_cast<double>(kMaxSide));
  int side = static_cast<int>(clamped);
  field = side - side % 2;
  return true;
}

bool take_app(const Json& cfg, std::string& field) {
  auto app = json::get_string(cfg, "app");
  if (!app || *app == field) return false;
  field = std::move(*app);
  return true;
}

}  // namespace

bool apply_config(StreamSettings& s, const Json& cfg) {
  bool changed = take_id(cfg, "display", s.display);
  changed |= take_side(cfg, "width", s.width);
  changed |= take_side(cfg, "height", s.height);
  changed |= take_app(cfg, s.app);
  changed |= take_id(cfg, "window", s.window);
  if (const Json* v = json::member(cfg, "fps")) {
    if (auto fps = helpers::clamped_number(*v, kMinFps, kMaxFps)) s.fps = *fps;
  }
  if (const Json* v = json::member(cfg, "kbps")) {
    if (auto kbps = helpers::clamped_integer<int>(*v, kMinKbps, kMaxKbps)) s.kbps = *kbps;
  }
  if (auto codec = json::get_string(cfg, "codec"); codec && (*codec == "h264" || *codec == "jpeg")) {
    s.codec = *codec;
  }
  return changed;
}

PictureSize bounded_size(int width, int height, double display_width, double display_height) {
  if (!(display_width >= kMinSide && display_height >= kMinSide)) return {width, height};
  double scale = std::min({1.0, display_width / width, display_height / height});
  if (scale >= 1.0) return {width, height};
  auto side = [scale](int s) {
    int scaled = std::max(kMinSide, static_cast<int>(std::floor(s * scale)));
    return scaled - scaled % 2;
  };
  return {side(width), side(height)};
}

std::int64_t credit_count(const Json& msg) {
  const Json* v = json::member(msg, "n");
  if (!v) return 1;
  return helpers::clamped_integer<std::int64_t>(*v).value_or(1);
}

}  // namespace pelorin::remote::stream
