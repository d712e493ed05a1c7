#include "helpers/remote/stream/frame_payload.h"

#include <algorithm>
#include <cmath>

#include "helpers/remote/stream/stream_frame.h"

namespace pelorin::remote::stream {

namespace {

constexpr std::string_view kStartCode{"\0\0\0\1", 4};

json::OrderedJson rect_array(const Rect& r) { return json::OrderedJson::array({r.x, r.y, r.w, r.h}); }

}  // namespace

Rect fit_rect(int w, int h, const Rect& win) {
  if (!(win.w > 0 && win.h > 0)) return Rect{0, 0, static_cast<double>(w), static_cast<double>(h)};
  double s = std::min(h / win.h, w / win.w);
  double fw = std::round(s * win.w);
  double fh = std::round(s * win.h);
  return Rect{std::round((w - fw) * 0.5), std::round((h - fh) * 0.5), fw, fh};
}

json::OrderedJson frame_header(const HeaderFields& f) {
  json::OrderedJson h{{"d", f.display}, {"c", f.codec},       {"k", f.key},         {"w", f.width},
                      {"h", f.height},  {"ts", f.ts_ms},      {"in", f.last_input}, {"dirty", f.dirty}};
  if (f.app) {
    h["win"] = rect_array(f.app->win);
    h["fit"] = rect_array(fit_rect(f.width, f.height, f.app->win));
    h["secure"] = f.app->secure;
  }
  return h;
}

std::optional<std::string> frame_payload(const json::OrderedJson& header, std::string_view media) {
  std::string text = json::dump(header);
  if (text.size() > 0xFFFF) return std::nullopt;
  std::string out;
  out.reserve(2 + text.size() + media.size());
  out.push_back(static_cast<char>(text.size() >> 8));
  out.push_back(static_cast<char>(text.size() & 0xFF));
  out += text;
  out.append(media);
  return out;
}

std::string annex_b(const std::vector<std::string_view>& parameter_sets, std::string_view sample, bool key) {
  std::string out;
  if (key) {
    for (auto set : parameter_sets) {
      out += kStartCode;
      out += set;
    }
  }
  std::size_t offset = 4;
  while (sample.size() >= offset) {
    std::size_t len = read_be32(sample.data() + offset - 4);
    if (len == 0 || len > sample.size() - offset) break;
    out += kStartCode;
    out.append(sample.substr(offset, len));
    offset += len + 4;
  }
  return out;
}

double jpeg_quality_factor(int kbps) { return std::clamp(kbps / 4000.0, 0.3, 0.85); }

json::OrderedJson stats_message(double cpu_seconds_used, double elapsed_seconds, double encode_ms, double dirty) {
  double cpu = std::round(cpu_seconds_used / std::max(elapsed_seconds, 0.001) * 1000) / 10;
  return json::OrderedJson{{"cpu", cpu}, {"encodeMs", std::round(encode_ms * 10) / 10}, {"dirty", dirty}};
}

}  // namespace pelorin::remote::stream
