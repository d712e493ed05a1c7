// The last few durations of a step that repeats every frame (an encode, a grab
// and its conversion) and their median, by which the streamer times the next
// picture: a single slow or fast one among them moves the plan not at all.
//
// Not thread-safe: one owner adds and reads.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>

#include "helpers/common/clock.h"

namespace pelorin::remote::stream {

class RecentDurations {
 public:
  static constexpr std::size_t kKept = 8;

  void add(helpers::Clock::duration d) {
    kept_[next_ % kKept] = d;
    ++next_;
  }

  // The median of the kept durations (of an even count, the upper middle one); zero before the first.
  helpers::Clock::duration median() const {
    std::size_t n = std::min(next_, kKept);
    if (n == 0) return {};
    auto sorted = kept_;
    std::nth_element(sorted.begin(), sorted.begin() + n / 2, sorted.begin() + n);
    return sorted[n / 2];
  }

 private:
  std::array<helpers::Clock::duration, kKept> kept_{};
  std::size_t next_ = 0;
};

}  // namespace pelorin::remote::stream
