// The half popup (the server's request for a decision, on the right half of
// the active monitor's work area) and the status window (a small overlay whose
// page names the rectangles that take clicks; elsewhere clicks pass through).
// The logic runs on doubles in tests; the real hosts are in half_window.cpp and
// status_window.cpp.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/windows/overlay.h"

namespace pelorin::desktop {

using Json = nlohmann::json;

// ---- half popup ----

struct HalfRequest {
  bool show = false;
  std::uint64_t gen = 0;  // a missing, negative or fractional gen counts as 0
};
HalfRequest parse_half_request(const Json* half);

struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
};
// The right half of the work area; the left half gets the rounded-up middle.
Rect half_placement(const MonitorRect& monitor);

class HalfHost {
 public:
  virtual ~HalfHost() = default;
  virtual bool half_exists() = 0;
  virtual void build_half() = 0;  // hidden and unplaced
  virtual std::optional<MonitorRect> active_monitor() = 0;
  virtual void place(const Rect& rect) = 0;
  virtual void order_front() = 0;  // raise and show without taking the focus
  virtual void hide() = 0;
  // Loads the half page again in the existing window unless the server's return brought it back after
  // `since` (reload_covered).
  virtual void reload_page(std::chrono::steady_clock::time_point since) = 0;
  virtual void post_closed() = 0;  // POST /api/needs-you/half/closed {}
};

// Main-thread operations except `stale_page_check`, which the poller calls.
class HalfPopup {
 public:
  static constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
  explicit HalfPopup(HalfHost& host) : host_(host) {}
  // Reloads the page when the previous call was more than 6 s ago.
  void stale_page_check(std::chrono::steady_clock::time_point now);
  void show_half_popup(bool show, std::uint64_t gen);
  // The user closed the popup: hidden, its request dismissed, the server told.
  void on_close_requested();
  bool visible() const { return visible_.load(); }

 private:
  HalfHost& host_;
  std::mutex last_request_mutex_;
  std::optional<std::chrono::steady_clock::time_point> last_request_;
  std::atomic<std::uint64_t> dismissed_gen_{kNone};
  std::atomic<bool> visible_{false};
  std::atomic<std::uint64_t> last_shown_gen_{kNone};
};

// ---- status window ----

struct ControlRect {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const ControlRect&) const = default;
};
inline constexpr std::size_t kMaxStatusControls = 16;

struct StatusReport {
  bool through = false;
  std::vector<ControlRect> controls;
};
// The page's report, or none when it is not an object with `ready` true.
std::optional<StatusReport> parse_status_report(const Json& payload);
// Whether clicks at the window-local point pass through: yes unless a control holds it.
bool passes_through(const std::vector<ControlRect>& controls, double x, double y);

class StatusHost {
 public:
  virtual ~StatusHost() = default;
  virtual bool status_exists() = 0;
  virtual void queue_create() = 0;  // build the window on the main thread (hidden, not ready)
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void destroy() = 0;
  virtual void set_input_passes_through(bool through) = 0;
  virtual void wake_hover() = 0;
  // For the hover step: the cursor in logical points, the window's outer
  // position in physical pixels and its scale.
  virtual std::optional<Point> cursor() = 0;
  virtual std::optional<Point> outer_position() = 0;
  virtual double scale() = 0;
};

// Flags are atomics and the control list has its own lock; any thread.
class StatusWindow {
 public:
  explicit StatusWindow(StatusHost& host) : host_(host) {}
  void set_wanted(bool wanted) { enabled_.store(wanted); }
  void set_visible_as_wanted();
  void on_report(const Json& payload);
  void on_created();  // a new window: not ready, not shown, no click-through
  void on_close_requested();
  void on_page_refresh() { ready_.store(false); }
  void set_ignores_mouse(bool ignore);
  // One round of the hover thread: false when it should park until woken.
  bool hover_step();

  bool shown() const { return shown_.load(); }
  bool ready() const { return ready_.load(); }
  bool click_through() const { return click_through_.load(); }
  bool through() const { return through_.load(); }
  std::vector<ControlRect> controls();

 private:
  StatusHost& host_;
  std::atomic<bool> enabled_{false}, ready_{false}, through_{false}, click_through_{false}, shown_{false};
  std::mutex controls_mutex_;
  std::vector<ControlRect> controls_;
};

}  // namespace pelorin::desktop
