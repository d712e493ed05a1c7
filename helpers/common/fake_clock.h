// A Clock for tests: time moves only when slept on or advanced. Included by
// test sources only.
#pragma once

#include <vector>

#include "helpers/common/clock.h"

namespace pelorin::helpers {

class FakeClock final : public Clock {
 public:
  time_point now() override { return now_; }
  void sleep_for(duration d) override {
    sleeps.push_back(d);
    if (d > duration::zero()) now_ += d;
  }
  void advance(duration d) { now_ += d; }
  // Total time slept.
  duration slept() const {
    duration total{};
    for (auto d : sleeps) total += d > duration::zero() ? d : duration::zero();
    return total;
  }

  std::vector<duration> sleeps;

 private:
  time_point now_{std::chrono::hours(1)};
};

}  // namespace pelorin::helpers
