// The card window, its animations and the card poller, on the real framework.
#include <cmath>
#include <thread>

#include "common/json.h"
#include "desktop/windows/card_logic.h"
#include "desktop/detached_thread.h"
#include "desktop/framework/main_thread.h"
#include "desktop/server/http_client.h"
#include "desktop/windows/overlay.h"
#include "desktop/windows/popups.h"
#include "desktop/server/portfinder.h"
#include "desktop/windows/server_follower.h"

namespace pelorin::desktop {

namespace {

constexpr const char* kCardPath = "/card.html?app=1";
constexpr const char* kStatusPath = "/status.html?app=1";

// The framework takes whole numbers for sizes and positions. std::lround rounds halves away from
// zero, so 359.5 becomes 360.
int whole(double v) { return static_cast<int>(std::lround(v)); }

// Picks the monitor from the frontmost window's centre and the cursor. It gives none when no index
// is picked, and then card_position falls back to (0, 30).
std::optional<MonitorRect> active_monitor_of(framework::App& app) {
  auto monitors = list_monitors(app);
  auto index = pick_active_monitor(monitors, frontmost_window_center(), cursor_logical_position(app));
  if (!index) return std::nullopt;
  return monitors[*index];
}

// Declared ahead of RealCardHost because that class's animation thread reaches the controller
// through it.
CardController& card_controller(framework::App& app);

// Window operations of the card; the controller calls them on the main thread.
class RealCardHost final : public CardHost {
 public:
  explicit RealCardHost(framework::App& app) : app_(app) {}
  bool card_exists() override { return app_.has_window(kCardLabel); }
  void set_size(double w, double h) override { app_.set_size(kCardLabel, {whole(w), whole(h)}); }
  void set_position(double x, double y) override { app_.set_position(kCardLabel, {whole(x), whole(y)}); }
  void show() override { app_.show_without_focus(kCardLabel); }
  void hide() override { app_.hide(kCardLabel); }
  void set_alpha(double alpha) override { set_window_alpha(app_, kCardLabel, alpha); }
  // The outer position is divided by the window's scale factor to give logical points, with 1.0
  // when the factor is unknown. For example, 2880 at scale 2 gives 1440.
  std::optional<Point> logical_position() override {
    auto p = app_.outer_position(kCardLabel);
    if (!p) return std::nullopt;
    double scale = app_.scale_factor(kCardLabel).value_or(1.0);
    return Point{p->x / scale, p->y / scale};
  }
  std::optional<MonitorRect> active_monitor() override { return active_monitor_of(app_); }
  bool reduce_motion() override { return desktop::reduce_motion(); }
  void start_animation(const CardAnimation& animation) override {
    // Each frame waits 16 ms on a detached thread, then runs frame on the main thread and waits
    // for its answer. The loop stops early when frame answers false or the call yields no value.
    // The animation is captured by value because the caller's copy does not outlive this call.
    spawn_detached_or_die("", [&app = app_, animation] {
      int frames = animation.slide_in ? kSlideInFrames : kSlideOutFrames;
      for (int i = 1; i <= frames; ++i) {
        std::this_thread::sleep_for(kCardFrameInterval);
        bool more = framework::call_on_main([&app, &animation, i] {
                      return card_controller(app).frame(animation, i);
                    }).value_or(false);
        if (!more) return;
      }
    });
  }

 private:
  framework::App& app_;
};

// Function-local statics: the first call binds host and controller to that App for the whole
// process, and later calls return the same controller whatever App they pass.
CardController& card_controller(framework::App& app) {
  static RealCardHost host(app);
  static CardController controller(host);
  return controller;
}

// Does nothing when the window already exists or the server's page URL is unknown. The window
// opens at the card position, 360 by 212, and is made an overlay only when creation succeeded.
void create_card_window(framework::App& app) {
  if (app.has_window(kCardLabel)) return;
  auto url = server_page_url(kCardPath);
  if (!url) return;
  Point at = card_position(active_monitor_of(app));
  auto options = overlay_window_options(kCardLabel, *url, "Pelorin", 360, 212);
  options.x = whole(at.x);
  options.y = whole(at.y);
  if (!create_followed_window(app, options)) return;
  make_overlay_window(app, kCardLabel);
}

class RealCardPollerHost final : public CardPollerHost {
 public:
  explicit RealCardPollerHost(framework::App& app) : app_(app) {}
  void sleep(std::chrono::milliseconds d) override {
    // Drops any connection left over from the last up-check, for example when the window was
    // missing, so no kept connection waits through the pause.
    up_check_.reset();
    std::this_thread::sleep_for(d);
  }
  Clock::time_point now() override { return Clock::now(); }
  // The connection that shows the server up carries the poll's request a
  // moment later: the server sees one connection a second rather than two,
  // and this thread pays for one TCP set-up and tear-down instead of two.
  bool server_is_up() override {
    up_check_ = connect_to_server(kServerUpTimeout);
    return up_check_.has_value();
  }
  bool card_exists() override { return app_.has_window(kCardLabel); }
  void create_card() override {
    framework::run_on_main([&app = app_] { create_card_window(app); });
  }
  std::optional<std::string> get_card_state() override {
    // Without a kept connection, a fresh request is made. Otherwise the kept connection is moved
    // out and cleared, so it serves exactly one request.
    if (!up_check_) return http_simple("GET", "/api/pill/card", "");
    auto connection = std::move(*up_check_);
    up_check_.reset();
    return http_simple_over(std::move(connection), "GET", "/api/pill/card", "");
  }
  bool card_visible() override { return card_controller(app_).visible(); }
  void forget_card_visible() override { card_controller(app_).forget_visible(); }
  void show_card(double h) override {
    // call_on_main waits for the result. The comma expression returns true only to give the call a
    // value.
    framework::call_on_main([&app = app_, h] { return card_controller(app).show_card(h), true; });
  }
  void hide_card() override {
    framework::call_on_main([&app = app_] { return card_controller(app).hide_card(), true; });
  }
  void reload_card_page(Clock::time_point since) override {
    framework::run_on_main([&app = app_, since] { reload_server_page(app, kCardLabel, kCardPath, since); });
  }
  // Waits for the main thread, so that the ready flag is cleared (a new page
  // clears it) before the poll goes on to show the window.
  void refresh_status_page(Clock::time_point since) override {
    framework::call_on_main([&app = app_, since] { return reload_server_page(app, kStatusLabel, kStatusPath, since); });
  }
  void set_status_wanted(bool wanted) override {
    // Records the wish first and then applies it, so the status window follows the latest answer.
    StatusWindow& status = status_window(app_);
    status.set_wanted(wanted);
    status.set_visible_as_wanted();
  }
  void note_half_request() override { half_popup(app_).stale_page_check(Clock::now()); }
  void request_half(const HalfRequest& request) override {
    framework::run_on_main([&app = app_, request] { half_popup(app).show_half_popup(request.show, request.gen); });
  }

 private:
  framework::App& app_;
  std::optional<ServerConnection> up_check_;
};

}  // namespace

void start_card_listener(framework::App& app) {
  // Builds the controller here, before the listener or the poller can call it. This fixes the App
  // that the function-local statics are bound to.
  card_controller(app);
  // Taken from any page and to any target: the server's pages may speak for the card.
  app.listen("pelorin-card", [&app](const std::string&, const Json& payload) {
    // A payload whose show is not true hides the card. show true without a numeric h shows it at
    // the full 212.
    if (auto height = card_event_height(payload)) {
      card_controller(app).show_card(*height);
    } else {
      card_controller(app).hide_card();
    }
  });
  // The poller loops forever on this detached thread, and its host lives on that thread's stack.
  spawn_detached_or_die("", [&app] {
    RealCardPollerHost host(app);
    CardPoller(host, Clock::now()).run();
  });
}

}  // namespace pelorin::desktop
