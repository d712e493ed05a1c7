// A live picture source on X11: a region of the root window, or one window's
// own contents (redirected through XComposite, so overlapping windows do not
// show), grabbed into shared memory (XShm) when XDamage reports a change, at
// most `fps` times a second on average, with the pointer drawn in (XFixes).
// The grabs keep to a schedule of one frame interval apart: a grab woken late
// does not push the following ones back, so the rate holds at `fps`.
//
// Threads: the capture runs on its own thread with its own X connection. The
// frame callback runs there, synchronously: the pixels are valid during the
// call only. retarget(), hold(), grab_not_before() and the destructor may be
// called from any other thread; the destructor returns once the thread has
// ended, after which no callback runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace pelorin::x11 {

struct LiveTarget {
  int x = 0, y = 0, width = 0, height = 0;  // root region (when window is 0)
  unsigned long window = 0;                 // a client window, captured from its own contents
  bool cursor = true;                       // draw the pointer in
  double fps = 15;                          // grab at most this often (0.1 to 60)
  bool operator==(const LiveTarget&) const = default;
};

struct LiveFrame {
  const std::uint8_t* bgrx = nullptr;  // 32-bit pixels, memory order B G R X
  int width = 0, height = 0;
  std::size_t stride = 0;
  double changed = 0;  // share of the frame changed since the previous one, 0 to 1
  std::chrono::steady_clock::time_point grabbed_at;  // when the grab began
};

class LiveCapture {
 public:
  using OnFrame = std::function<void(const LiveFrame&)>;
  using OnFail = std::function<void(const std::string&)>;

  // Connects to $DISPLAY and starts grabbing; the error text when the display
  // or its MIT-SHM, DAMAGE or XFIXES extension is missing.
  static std::expected<std::unique_ptr<LiveCapture>, std::string> start(const LiveTarget& target, OnFrame on_frame,
                                                                         OnFail on_fail);
  ~LiveCapture();
  LiveCapture(const LiveCapture&) = delete;
  LiveCapture& operator=(const LiveCapture&) = delete;

  // Grabs another region or window from the next frame on (a full frame follows).
  void retarget(const LiveTarget& target);
  // While held, nothing is grabbed; changes add up and the next grab comes as
  // soon as the hold ends (and the frame interval allows).
  void hold(bool held);
  // No picture is grabbed before `at` (a later call replaces it): the user of
  // the pictures times the grab to when it can take the picture, which is then
  // as fresh as it can be.
  void grab_not_before(std::chrono::steady_clock::time_point at);

  struct State;

 private:
  explicit LiveCapture(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace pelorin::x11
