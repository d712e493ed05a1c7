/*
 * Supplies the real Clock: a steady-clock implementation held in a function-local static and
 * returned by reference.
 */
#include "helpers/common/clock.h"

#include <thread>

namespace pelorin::helpers {
namespace {

class SteadyClock final : public Clock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(duration d) override {
    // A zero or negative duration returns at once, without sleeping the thread.
    if (d > duration::zero()) std::this_thread::sleep_for(d);
  }
};

}  // namespace

Clock& real_clock() {
  static SteadyClock clock;
  return clock;
}

}  // namespace pelorin::helpers
