// The frame message's payload (a 16-bit big-endian header length, a JSON
// header, the media bytes), its header, the H.264 Annex-B conversion and the
// statistics message. Pure arithmetic and bytes; the encoders and the streamer
// call these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "helpers/remote/platform.h"

namespace pelorin::remote::stream {

// What a frame header says about the shared window (app mode only).
struct AppView {
  Rect win;             // the window's frame in global display coordinates
  bool secure = false;  // secure keyboard entry on when the header was made
};

struct HeaderFields {
  std::uint32_t display = 0;
  std::string codec;  // "h264" or "jpeg"
  bool key = false;
  int width = 0, height = 0;  // of the encoded image
  std::int64_t ts_ms = 0;     // wall clock, whole milliseconds since 1970
  std::int64_t last_input = 0;
  double dirty = 0;
  std::optional<AppView> app;
};

// Where a win-sized window's picture lies inside a w x h image when it is
// scaled with its aspect ratio kept and centred (letterboxed); the whole image
// when the window has no positive size. Rounded half away from zero.
Rect fit_rect(int w, int h, const Rect& win);

// The header object: d, c, k, w, h, ts, in, dirty, and in app mode win, fit, secure.
json::OrderedJson frame_header(const HeaderFields& f);

// The frame message payload; none when the serialised header is longer than
// 65535 bytes (its length has 16 bits), so the frame is dropped, never cut.
std::optional<std::string> frame_payload(const json::OrderedJson& header, std::string_view media);

// One encoded H.264 sample, length-prefixed (4-byte big-endian NAL lengths), as
// Annex-B: on a key frame the parameter sets first, then each NAL unit, each
// after a 00 00 00 01 start code. A zero length or a unit running past the end
// ends the walk; the units before it are kept.
std::string annex_b(const std::vector<std::string_view>& parameter_sets, std::string_view sample, bool key);

// JPEG compression factor (0 to 1) for a bit-rate target: kbps / 4000 within [0.3, 0.85].
double jpeg_quality_factor(int kbps);

// The statistics message: cpu as a percentage of one core with one decimal,
// encodeMs with one decimal, dirty as it is.
json::OrderedJson stats_message(double cpu_seconds_used, double elapsed_seconds, double encode_ms, double dirty);

}  // namespace pelorin::remote::stream
