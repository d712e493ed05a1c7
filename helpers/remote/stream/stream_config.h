// The stream's settings and how a config message changes them. Pure: the
// streamer applies a message here and then starts or reconfigures its capture
// as the result says.
#pragma once

#include <cstdint>
#include <string>

#include "common/json.h"

namespace pelorin::remote::stream {

inline constexpr double kMinFps = 0.1, kMaxFps = 60.0;
inline constexpr int kMinKbps = 50, kMaxKbps = 50000;
// Frame sides are even and at least 2; the upper bound keeps size arithmetic
// (w * h * 4 bytes) far from overflow and inside what the encoders accept.
inline constexpr int kMinSide = 2, kMaxSide = 16384;

struct StreamSettings {
  std::uint32_t display = 0;  // the display captured or asked for
  int width = 1280;
  int height = 800;
  double fps = 15.0;
  int kbps = 2000;
  std::string codec = "h264";  // "h264" or "jpeg"
  std::string app;             // the shared application; empty: display mode
  std::uint32_t window = 0;    // preferred window of the shared application, 0 none
};

// What the capture must do after a config message.
enum class CaptureAction {
  start,        // (re)start: the first config, or display, size, app or window changed
  reconfigure,  // only rate, bit rate or codec may have changed: keep the running capture
};

// Applies a config message to `s`. Keys are optional; a key of the wrong type
// or a number out of range for its field (a negative or fractional display or
// window id) is ignored. Width and height are compared before rounding (1281
// against 1280 is a change) and stored rounded toward zero to an even number
// within [2, 16384]. fps and kbps are clamped; codec takes only "h264" or "jpeg".
// Returns whether display, size, app or window changed.
bool apply_config(StreamSettings& s, const json::Json& cfg);

// The restart-or-reconfigure rule: a change, or no running capture, starts one.
inline CaptureAction capture_action(bool changed, bool capturing) {
  return changed || !capturing ? CaptureAction::start : CaptureAction::reconfigure;
}

// The size pictures are made at: the configured size, scaled down with its
// aspect ratio kept (sides even, at least 2) until it fits the captured
// display's pixels. Upscaling beyond the screen shows nothing more and would
// only cost memory (a 16384 x 16384 picture and its encoder take gigabytes).
struct PictureSize {
  int width = 0, height = 0;
  bool operator==(const PictureSize&) const = default;
};
PictureSize bounded_size(int width, int height, double display_width, double display_height);

// Credits a credit message grants: `n` as an integer (saturated), 1 when absent
// or not a number.
std::int64_t credit_count(const json::Json& msg);

}  // namespace pelorin::remote::stream
