// The X11 event side of the focus watcher, on a thread and an Xlib connection
// of its own: changes of the root window's _NET_ACTIVE_WINDOW, and raw input
// events (XInput 2), which every client sees whatever window has the focus.
// Raw events keep the idle times; a mouse-button press is also reported as a
// click. Callbacks run on the watch thread and must only post work elsewhere.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "helpers/focuswatch/desktop.h"

namespace pelorin::focuswatch {

// Times of the last input of each kind, written by the watch thread and read
// by anyone.
class IdleClock {
 public:
  using Clock = std::chrono::steady_clock;
  // All kinds start at `since` (the server's last input before the watch began).
  explicit IdleClock(Clock::time_point since);
  void mouse() { mouse_ = now(); }
  void key() { key_ = now(); }
  void flags() { flags_ = now(); }
  IdleTimes idle() const;

 private:
  static std::int64_t now() { return Clock::now().time_since_epoch().count(); }
  std::atomic<std::int64_t> mouse_, key_, flags_;
};

struct InputWatchCallbacks {
  std::function<void()> active_window_changed;
  std::function<void()> clicked;
};

class X11InputWatch {
 public:
  // Opens its connection; none when there is no display.
  static std::unique_ptr<X11InputWatch> open(InputWatchCallbacks callbacks);
  ~X11InputWatch();

  const IdleClock& idle() const { return *idle_; }
  // Starts the watch thread (runs until the process ends).
  void start();

 private:
  struct State;
  X11InputWatch(std::unique_ptr<State> state, std::unique_ptr<IdleClock> idle);
  std::unique_ptr<State> state_;
  std::unique_ptr<IdleClock> idle_;
  std::thread thread_;
};

}  // namespace pelorin::focuswatch
