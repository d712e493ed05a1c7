// The monotonic clock the helpers' logic waits with. Logic takes a Clock&,
// so tests drive it with FakeClock (helpers/common/fake_clock.h) and never sleep.
#pragma once

#include <chrono>

namespace pelorin::helpers {

class Clock {
 public:
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual time_point now() = 0;
  // Blocks the calling thread for `d` (no-op for d <= 0).
  virtual void sleep_for(duration d) = 0;
};

// The process's steady clock.
Clock& real_clock();

}  // namespace pelorin::helpers
