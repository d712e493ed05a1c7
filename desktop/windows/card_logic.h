// The card: a small panel in the top-right corner of the active monitor that
// the server and the card page show and hide, sliding in from the right and
// out to the right while fading. The logic here runs on doubles in tests.
//
// Threads: CardController runs on the main thread only (show, hide and every
// animation frame are main-thread tasks, run in the order queued), so a frame
// checks the generation and changes the window in one task: a show that
// comes between a slide-out's last check and its hide cannot be undone by it.
// `visible()` may be read from any thread. CardPoller runs on its own thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop/windows/overlay.h"
#include "desktop/windows/popup_logic.h"

namespace pelorin::desktop {

using Json = nlohmann::json;

inline constexpr double kCardWidth = 360;
inline constexpr double kCardMinHeight = 160;
inline constexpr double kCardMaxHeight = 212;
inline constexpr int kSlideInFrames = 26;
inline constexpr int kSlideOutFrames = 12;
inline constexpr auto kCardFrameInterval = std::chrono::milliseconds(16);

// Rounds to the nearest integer, halves away from zero.
double round_half_away(double value);

// The card's origin on a work area: 12 points from its right edge (never left
// of its left edge), 8 below its top; (0, 30) without a monitor.
Point card_position(const std::optional<MonitorRect>& monitor);
double clamp_card_height(double height);

// One animation frame: the offset to the right of the target and the alpha.
struct CardFrame {
  double dx = 0;
  double alpha = 1;
};
CardFrame slide_in_frame(int i);   // i = 1..26, ease-out-back
CardFrame slide_out_frame(int i);  // i = 1..12

// The payload of the card page's event: show it (height) or hide it (none).
std::optional<double> card_event_height(const Json& payload);

struct CardAnimation {
  std::uint64_t generation = 0;
  bool slide_in = true;
  double x = 0, y = 0;
  bool has_position = true;
};

class CardHost {
 public:
  virtual ~CardHost() = default;
  virtual bool card_exists() = 0;
  virtual void set_size(double width, double height) = 0;
  virtual void set_position(double x, double y) = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void set_alpha(double alpha) = 0;
  // The window's position in logical points, none when it cannot be read.
  virtual std::optional<Point> logical_position() = 0;
  virtual std::optional<MonitorRect> active_monitor() = 0;
  virtual bool reduce_motion() = 0;
  // Runs the animation's frames 16 ms apart (each through `frame` on the main
  // thread) until `frame` answers false.
  virtual void start_animation(const CardAnimation& animation) = 0;
};

class CardController {
 public:
  explicit CardController(CardHost& host) : host_(host) {}
  void show_card(double height);
  void hide_card();
  // Frame i of an animation; false when it is over (newer transition or last frame).
  bool frame(const CardAnimation& animation, int i);
  bool visible() const { return visible_.load(std::memory_order_acquire); }
  // The poller found no window: whatever was shown is gone.
  void forget_visible() { visible_.store(false, std::memory_order_release); }
  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

 private:
  CardHost& host_;
  std::atomic<bool> visible_{false};
  std::atomic<std::uint64_t> generation_{0};
};

using Clock = std::chrono::steady_clock;

// What the card poller needs; every window change it asks for is queued to
// the main thread by the real host.
class CardPollerHost {
 public:
  virtual ~CardPollerHost() = default;
  virtual void sleep(std::chrono::milliseconds duration) = 0;
  virtual Clock::time_point now() = 0;
  virtual bool server_is_up() = 0;
  virtual bool card_exists() = 0;
  virtual void create_card() = 0;
  virtual std::optional<std::string> get_card_state() = 0;  // GET /api/pill/card
  virtual bool card_visible() = 0;
  virtual void forget_card_visible() = 0;
  virtual void show_card(double height) = 0;
  virtual void hide_card() = 0;
  // The stale-page reloads: each loads its page again unless the server's return brought it back after
  // `since` (reload_covered); a new status page clears the status window's ready flag.
  virtual void reload_card_page(Clock::time_point since) = 0;
  virtual void refresh_status_page(Clock::time_point since) = 0;
  virtual void set_status_wanted(bool wanted) = 0;
  // Every answered poll: reloads the half popup's page when the requests had stopped for a while.
  virtual void note_half_request() = 0;
  // Queues the request to the half popup on the main thread.
  virtual void request_half(const HalfRequest& request) = 0;
};

// The card state reply, read as the shell reads it.
struct CardState {
  bool connected = false;
  bool show = false;
  bool status = false;
  std::optional<Json> half;
};
CardState parse_card_state(const std::string& body);

class CardPoller {
 public:
  CardPoller(CardPollerHost& host, Clock::time_point start)
      : host_(host), reload_clock_(start - std::chrono::seconds(60)) {}
  void poll_once();
  [[noreturn]] void run();

 private:
  CardPollerHost& host_;
  // Answered polls in a row without a connection, this one included; a poll
  // with the server down or the window missing starts a new run.
  unsigned unconnected_polls_ = 0;
  Clock::time_point reload_clock_;
  bool show_pending_ = false;
  bool hide_pending_ = false;
  std::optional<Clock::time_point> last_answer_;
  // The last request queued to the half popup was to hide it: once that has
  // run, nothing but a later show request can make the popup visible, so
  // further hide requests are not queued (each would wake the main thread
  // every second while no popup is asked for).
  bool half_hide_queued_ = false;
};

}  // namespace pelorin::desktop
