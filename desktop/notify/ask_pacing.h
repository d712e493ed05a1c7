// Pacing for asking a system peer that may not exist (the notification
// service, the sound server): once an ask is made that may find nobody, the
// next waits until a pause has passed, so that a machine without the peer is
// not asked over and over by a poller. Any thread may use it.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>

namespace pelorin::desktop {

class AskPacing {
 public:
  using Clock = std::chrono::steady_clock;
  explicit AskPacing(Clock::duration pause) : pause_(pause) {}
  // True when no held ask is younger than the pause; the caller then asks,
  // and the ask is held from `now` on.
  bool take_turn(Clock::time_point now);
  // The peer answered, or came: the next ask may be made at once.
  void release();

 private:
  Clock::duration pause_;
  std::mutex mutex_;
  std::optional<Clock::time_point> held_since_;
};

}  // namespace pelorin::desktop
