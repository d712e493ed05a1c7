// When the newest captured image is encoded: only while the starter has
// granted credits (at most kMaxCredits outstanding), at most once per frame
// interval, and only when the image changed or a key frame is wanted. Only the
// newest image is kept: images that arrive without a credit or within the
// interval replace the previous one and are never encoded.
//
// Not thread-safe: the streamer calls every method on its serial stream queue.
// Time comes from a monotonic Clock, so wall-clock steps do not stall frames.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>

#include "helpers/common/clock.h"

namespace pelorin::remote::stream {

inline constexpr std::int64_t kMaxCredits = 8;

// The minimum time between two encodes at `fps` frames a second (fps > 0).
inline helpers::Clock::duration frame_interval(double fps) {
  return std::chrono::duration_cast<helpers::Clock::duration>(std::chrono::duration<double>(1.0 / fps));
}

// The share of a w x h image that changed, 0 to 1, from the summed area of its changed rectangles.
inline double dirty_share(double changed_area, int w, int h) {
  double area = std::max(static_cast<double>(w) * static_cast<double>(h), 1.0);
  return std::clamp(changed_area / area, 0.0, 1.0);
}

template <typename Image>
class Pacer {
 public:
  struct Step {
    enum class Kind {
      idle,    // nothing to do until an image, a credit or a key-frame request comes
      wait,    // pump again after `wait`
      encode,  // encode latest() now; a credit was spent
    };
    Kind kind = Kind::idle;
    helpers::Clock::duration wait{};
    bool key = false;  // encode: this frame must be a key frame
  };

  explicit Pacer(helpers::Clock& clock) : clock_(clock) {}

  // A new complete image replaces the previous one.
  void image(Image img) {
    latest_ = std::move(img);
    dirty_ = true;
  }
  // Adds n (negative takes away) and keeps at most kMaxCredits; saturates on overflow.
  void credit(std::int64_t n) {
    std::int64_t sum;
    if (__builtin_add_overflow(credits_, n, &sum)) sum = n > 0 ? std::numeric_limits<std::int64_t>::max()
                                                               : std::numeric_limits<std::int64_t>::min();
    credits_ = std::min(sum, kMaxCredits);
  }
  // The next frame is a key frame, made from the latest image even if unchanged.
  void keyframe() {
    want_key_ = true;
    dirty_ = true;
  }
  // A capture (re)start: its first frame is a key frame.
  void capture_started() { want_key_ = true; }

  // Decides what to do now; `interval` is frame_interval(fps).
  Step pump(helpers::Clock::duration interval) {
    if (credits_ < 1 || !(dirty_ || want_key_) || !latest_) return {};
    auto now = clock_.now();
    if (last_at_) {
      auto wait = interval - (now - *last_at_);
      if (wait > helpers::Clock::duration::zero()) return {Step::Kind::wait, wait, false};
    }
    credits_ -= 1;
    dirty_ = false;
    last_at_ = now;
    bool key = want_key_;
    want_key_ = false;
    return {Step::Kind::encode, {}, key};
  }

  const std::optional<Image>& latest() const { return latest_; }
  std::int64_t credits() const { return credits_; }

 private:
  helpers::Clock& clock_;
  std::optional<Image> latest_;
  bool dirty_ = false;
  bool want_key_ = true;
  std::int64_t credits_ = 0;
  std::optional<helpers::Clock::time_point> last_at_;  // when the last encode started
};

}  // namespace pelorin::remote::stream
