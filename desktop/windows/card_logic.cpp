/*
 * Holds the card's geometry and easing, the main-thread controller that shows and hides it, and
 * the poller that reads the server's card state about once a second. The poller works only through
 * its host, which forwards shows and hides to CardController. The controller bumps a generation on
 * every real transition and starts an animation whose frames come back through frame, so a newer
 * transition ends any older animation. Shows and hides taken from the server's answers act only
 * when two answers in a row agree.
 */
#include "desktop/windows/card_logic.h"

#include <algorithm>
#include <cmath>

#include "common/json.h"

namespace pelorin::desktop {

// std::round already rounds halves away from zero.
double round_half_away(double value) { return std::round(value); }

Point card_position(const std::optional<MonitorRect>& m) {
  if (!m) return {0, 30};
  // Example: a work area at x 0, width 1440, y 25 gives (1440 − 360 − 12, 25 + 8) = (1068, 33). A
  // work area narrower than 372 puts the card at work_x.
  return {round_half_away(m->work_x + std::max(m->work_w - kCardWidth - 12, 0.0)), round_half_away(m->work_y + 8)};
}

double clamp_card_height(double height) { return std::clamp(height, kCardMinHeight, kCardMaxHeight); }

CardFrame slide_in_frame(int i) {
  double t = double(i) / kSlideInFrames;
  double u = std::min(t, 1.0) - 1;
  // u runs from −1 to 0, and e goes from 0 through a peak of about 1.053 near t = 0.64 to 1. So dx
  // starts at 28, passes about 1.5 left of the target and settles at 0. Alpha reaches 1 by frame
  // 11 (t ≈ 0.42).
  double e = 1 + 2.2 * u * u * u + 1.2 * u * u;
  return {(1 - e) * 28, std::min(2.4 * t, 1.0)};
}

CardFrame slide_out_frame(int i) {
  double t = double(i) / kSlideOutFrames;
  // dx grows quadratically to 16 at frame 12 while alpha falls linearly to 0. At frame 6, for
  // example, dx is 4 and alpha 0.5.
  return {16 * t * t, 1 - t};
}

std::optional<double> card_event_height(const Json& payload) {
  // Only a boolean show that is true counts. A missing or non-numeric h gives the maximum height,
  // 212.
  if (json::get_bool(payload, "show") != true) return std::nullopt;
  return json::get_number(payload, "h").value_or(kCardMaxHeight);
}

void CardController::show_card(double height) {
  if (!host_.card_exists()) return;
  host_.set_size(kCardWidth, clamp_card_height(height));
  // The size is always updated, but an already visible card starts no new animation and keeps its
  // generation.
  if (visible_.exchange(true, std::memory_order_acq_rel)) return;
  // The new generation makes any running animation's next frame answer false, so an older
  // slide-out cannot hide this card.
  std::uint64_t g = generation_.fetch_add(1, std::memory_order_acq_rel) + 1;
  Point at = card_position(host_.active_monitor());
  if (host_.reduce_motion()) {
    host_.set_position(at.x, at.y);
    host_.set_alpha(1.0);
    host_.show();
    return;
  }
  host_.set_alpha(0.0);
  // Starts 28 points right of the target and transparent, matching slide_in_frame at t = 0.
  host_.set_position(at.x + 28, at.y);
  host_.show();
  host_.start_animation({g, true, at.x, at.y, true});
}

void CardController::hide_card() {
  // Hiding a card that is not visible changes nothing. visible_ is cleared even when the window is
  // gone, but then no animation starts.
  if (!visible_.exchange(false, std::memory_order_acq_rel)) return;
  if (!host_.card_exists()) return;
  std::uint64_t g = generation_.fetch_add(1, std::memory_order_acq_rel) + 1;
  if (host_.reduce_motion()) {
    host_.hide();
    return;
  }
  std::optional<Point> at = host_.logical_position();
  // Without a readable position, has_position is false and the slide-out only fades in place.
  host_.start_animation({g, false, at ? at->x : 0, at ? at->y : 0, at.has_value()});
}

bool CardController::frame(const CardAnimation& a, int i) {
  // A newer transition has bumped the generation, so this animation stops without touching the
  // window.
  if (generation_.load(std::memory_order_acquire) != a.generation) return false;
  if (a.slide_in) {
    CardFrame f = slide_in_frame(i);
    host_.set_position(a.x + f.dx, a.y);
    host_.set_alpha(f.alpha);
    return i < kSlideInFrames;
  }
  CardFrame f = slide_out_frame(i);
  if (a.has_position) host_.set_position(a.x + f.dx, a.y);
  host_.set_alpha(f.alpha);
  if (i < kSlideOutFrames) return true;
  host_.hide();
  host_.set_alpha(1.0);  // the next show starts from an opaque window
  return false;
}

CardState parse_card_state(const std::string& body) {
  CardState state;
  auto value = json::parse(body);
  // A body that does not parse, or is not an object, gives the all-false state with no half.
  if (!value || !value->is_object()) return state;
  state.connected = json::get_bool(*value, "connected") == true;
  state.show = json::get_bool(*value, "show") == true;
  state.status = json::get_bool(*value, "status") == true;
  if (const Json* half = json::member(*value, "half")) state.half = *half;
  return state;
}

void CardPoller::poll_once() {
  // Every poll starts with the 1 s pause, so the polls run roughly a second plus the request time
  // apart.
  host_.sleep(std::chrono::seconds(1));
  if (!host_.server_is_up()) {
    unconnected_polls_ = 0;
    return;
  }
  // A missing window is queued for creation and this poll ends. The visible flag is forgotten, and
  // the reload clock restarts so that the fresh page is not reloaded for 15 s.
  if (!host_.card_exists()) {
    host_.create_card();
    host_.forget_card_visible();
    reload_clock_ = host_.now();
    unconnected_polls_ = 0;
    return;
  }
  std::optional<std::string> body = host_.get_card_state();
  if (!body) return;  // a failed request neither breaks nor lengthens the run
  CardState state = parse_card_state(*body);
  Clock::time_point now = host_.now();

  // When the status window is wanted and the previous answer came more than 6 s ago, the status
  // page is refreshed with the time of that earlier answer as since.
  std::optional<Clock::duration> gap;
  if (last_answer_) gap = now - *last_answer_;
  last_answer_ = now;
  if (state.status && gap && *gap > std::chrono::seconds(6)) host_.refresh_status_page(now - *gap);
  host_.set_status_wanted(state.status);
  host_.note_half_request();
  HalfRequest half = parse_half_request(state.half ? &*state.half : nullptr);
  // A show request is always queued. A hide request is queued only when the last one queued was
  // not already a hide.
  if (half.show || !half_hide_queued_) host_.request_half(half);
  half_hide_queued_ = !half.show;

  bool visible = host_.card_visible();
  // With a connection, the first answer that differs from the card's visibility only sets a
  // pending flag. A second answer in a row acts on it: a show uses the full 212, and any answer
  // that agrees clears both flags.
  if (state.connected) {
    unconnected_polls_ = 0;
    if (state.show) {
      hide_pending_ = false;
      if (visible) {
        show_pending_ = false;
      } else if (show_pending_) {
        host_.show_card(kCardMaxHeight);
        show_pending_ = false;
      } else {
        show_pending_ = true;
      }
    } else {
      show_pending_ = false;
      if (!visible) {
        hide_pending_ = false;
      } else if (hide_pending_) {
        host_.hide_card();
        hide_pending_ = false;
      } else {
        hide_pending_ = true;
      }
    }
    return;
  }
  ++unconnected_polls_;
  // Reloads after four unconnected answers in a row, at most once per 15 s. The constructor sets
  // the clock 60 s back, so the first such run of answers can reload at once.
  if (unconnected_polls_ >= 4 && now - reload_clock_ >= std::chrono::seconds(15)) {
    host_.reload_card_page(reload_clock_);
    host_.hide_card();
    reload_clock_ = now;
    unconnected_polls_ = 0;
    // Read again because hide_card has just cleared the controller's visible flag.
    visible = host_.card_visible();
  }
  show_pending_ = false;
  // Without a connection a show is never acted on. A visible card whose answer says not to show it
  // is hidden on the second such answer in a row.
  if (visible && !state.show) {
    if (hide_pending_) {
      host_.hide_card();
      hide_pending_ = false;
    } else {
      hide_pending_ = true;
    }
  } else {
    hide_pending_ = false;
  }
}

void CardPoller::run() {
  for (;;) poll_once();
}

}  // namespace pelorin::desktop
