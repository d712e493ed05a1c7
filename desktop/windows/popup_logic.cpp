/*
 * State machines for two overlay windows, each driven through a host object: a half-screen popup
 * shown for a request generation, and a status window whose empty parts let clicks through.
 * HalfPopup builds, shows or hides the popup and remembers which generation the user closed so it
 * is not shown again; it reloads the page when requests pause for more than six seconds.
 * StatusWindow creates, shows or destroys its window as enabled and ready change, keeps each
 * report's control rectangles under a mutex, and hover_step turns click-through on or off by
 * whether the cursor is over a control.
 */
#include "desktop/windows/popup_logic.h"

#include <algorithm>
#include <cmath>

#include "common/json.h"
#include "desktop/windows/card_logic.h"

namespace pelorin::desktop {

HalfRequest parse_half_request(const Json* half) {
  HalfRequest request;
  if (!half) return request;
  // Only a JSON true shows the popup; a missing or non-integer gen counts as 0.
  request.show = json::get_bool(*half, "show") == true;
  request.gen = json::get_integer<std::uint64_t>(*half, "gen").value_or(0);
  return request;
}

Rect half_placement(const MonitorRect& m) {
  // Right half of the work area: the left half is rounded first and the right gets the rest, so
  // width 1001 at x 0 gives hw 501, x 501 and width 500.
  double hw = round_half_away(m.work_w * 0.5);
  return {round_half_away(m.work_x + hw), round_half_away(m.work_y), round_half_away(m.work_w - hw),
          round_half_away(m.work_h)};
}

void HalfPopup::stale_page_check(std::chrono::steady_clock::time_point now) {
  std::optional<std::chrono::steady_clock::time_point> previous;
  {
    std::lock_guard lock(last_request_mutex_);
    previous = last_request_;
    last_request_ = now;
  }
  // The previous request time is swapped under the lock; the first call has none and never
  // reloads.
  if (previous && now - *previous > std::chrono::seconds(6) && host_.half_exists()) host_.reload_page(*previous);
}

void HalfPopup::show_half_popup(bool show, std::uint64_t gen) {
  bool exists = host_.half_exists();
  if (!exists) {
    if (show) host_.build_half();
    return;
  }
  if (!show) {
    // exchange hides the popup only on a change from visible to hidden.
    if (visible_.exchange(false)) host_.hide();
    return;
  }
  // A generation the user closed stays hidden, and a generation already visible is not placed
  // again.
  if (dismissed_gen_.load() == gen) return;
  if (visible_.load() && last_shown_gen_.load() == gen) return;
  if (auto monitor = host_.active_monitor()) host_.place(half_placement(*monitor));
  last_shown_gen_.store(gen);
  visible_.store(true);
  host_.order_front();
}

void HalfPopup::on_close_requested() {
  host_.hide();
  visible_.store(false);
  // Records the shown generation as dismissed, so requests with that gen are ignored until gen
  // changes.
  dismissed_gen_.store(last_shown_gen_.load());
  host_.post_closed();
}

std::optional<StatusReport> parse_status_report(const Json& payload) {
  if (json::get_bool(payload, "ready") != true) return std::nullopt;
  StatusReport report;
  report.through = json::get_bool(payload, "through") == true;
  const Json* controls = json::member(payload, "controls");
  if (!controls || !controls->is_array()) return report;
  // Reads at most kMaxStatusControls entries; an entry needs four finite numbers or it is skipped,
  // and a negative width or height becomes 0.
  std::size_t n = std::min(controls->size(), kMaxStatusControls);
  for (std::size_t i = 0; i < n; ++i) {
    const Json& entry = (*controls)[i];
    if (!entry.is_array() || entry.size() < 4) continue;
    double v[4];
    bool good = true;
    for (int k = 0; k < 4 && good; ++k) {
      auto number = json::as_number(entry[k]);
      good = number && std::isfinite(*number);
      if (good) v[k] = *number;
    }
    if (good) report.controls.push_back({v[0], v[1], std::max(v[2], 0.0), std::max(v[3], 0.0)});
  }
  return report;
}

bool passes_through(const std::vector<ControlRect>& controls, double x, double y) {
  // Half-open hit test; true when the point is over no control, so the click should pass through
  // the window.
  return std::none_of(controls.begin(), controls.end(),
                      [&](const ControlRect& r) { return r.x <= x && x < r.x + r.w && r.y <= y && y < r.y + r.h; });
}

void StatusWindow::set_visible_as_wanted() {
  bool enabled = enabled_.load();
  if (!host_.status_exists()) {
    if (enabled) host_.queue_create();
    return;
  }
  if (enabled) {
    // exchange shows the window only once for each time it becomes ready.
    if (ready_.load() && !shown_.exchange(true)) {
      host_.show();
      host_.wake_hover();
    }
    return;
  }
  // When disabled, the state is reset and the window destroyed; on_created resets it again for the
  // next window.
  shown_.store(false);
  ready_.store(false);
  click_through_.store(false);
  host_.destroy();
  host_.wake_hover();
}

void StatusWindow::on_report(const Json& payload) {
  auto report = parse_status_report(payload);
  if (!report) return;
  {
    std::lock_guard lock(controls_mutex_);
    controls_ = std::move(report->controls);
  }
  through_.store(report->through);
  ready_.store(true);
  set_visible_as_wanted();
  host_.wake_hover();
}

void StatusWindow::on_created() {
  ready_.store(false);
  shown_.store(false);
  click_through_.store(false);
}

void StatusWindow::on_close_requested() {
  host_.hide();
  shown_.store(false);
  host_.wake_hover();
}

void StatusWindow::set_ignores_mouse(bool ignore) {
  // The host is asked only when the value actually changes.
  if (click_through_.exchange(ignore) == ignore) return;
  host_.set_input_passes_through(ignore);
}

std::vector<ControlRect> StatusWindow::controls() {
  std::lock_guard lock(controls_mutex_);
  return controls_;
}

bool StatusWindow::hover_step() {
  // When the window is not shown or not click-through, input is taken back and false returned;
  // otherwise true, even when the cursor or window position is unknown.
  if (!shown_.load() || !through_.load()) {
    set_ignores_mouse(false);
    return false;
  }
  if (!host_.status_exists()) return true;
  auto cursor = host_.cursor();
  auto outer = host_.outer_position();
  if (!cursor || !outer) return true;
  double scale = host_.scale();
  double lx = cursor->x - outer->x / scale, ly = cursor->y - outer->y / scale;
  set_ignores_mouse(passes_through(controls(), lx, ly));
  return true;
}

}  // namespace pelorin::desktop
