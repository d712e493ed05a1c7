// Window `half` on the real framework.
#include <cmath>

#include "desktop/server/http_client.h"
#include "desktop/windows/overlay.h"
#include "desktop/server/page_access.h"
#include "desktop/windows/popups.h"
#include "desktop/server/portfinder.h"
#include "desktop/framework/main_thread.h"
#include "desktop/windows/server_follower.h"

namespace pelorin::desktop {

namespace {

// The half page's path; build_half turns it into a full server URL and reload_page reloads the
// window on the same path.
constexpr const char* kHalfPath = "/?app=1&pop=half";

class RealHalfHost final : public HalfHost {
 public:
  explicit RealHalfHost(framework::App& app) : app_(app) {}
  bool half_exists() override { return app_.has_window(kHalfLabel); }
  void build_half() override {
    auto url = server_page_url(kHalfPath);
    // With no server URL the window is not built, and half_exists keeps reporting false.
    if (!url) return;
    framework::WindowOptions options;
    options.label = kHalfLabel;
    options.url = *url;
    options.title = "Decisions";
    options.width = 720;
    options.height = 800;
    options.min_width = 420;
    options.min_height = 360;
    // Built hidden and unfocused; order_front later shows it without taking focus.
    options.visible = false;
    options.focused = false;
    options.init_script = page_init_script();
    options.navigation_guard = is_allowed_navigation;
    create_followed_window(app_, options);
  }
  std::optional<MonitorRect> active_monitor() override {
    auto monitors = list_monitors(app_);
    // Chosen from the frontmost window's centre and the cursor position; none when no monitor is
    // picked.
    auto index = pick_active_monitor(monitors, frontmost_window_center(), cursor_logical_position(app_));
    if (!index) return std::nullopt;
    return monitors[*index];
  }
  void place(const Rect& r) override {
    // Sizes and positions are rounded to whole pixels, so a width of 359.5 becomes 360.
    app_.set_size(kHalfLabel, {int(std::lround(r.w)), int(std::lround(r.h))});
    app_.set_position(kHalfLabel, {int(std::lround(r.x)), int(std::lround(r.y))});
  }
  void order_front() override { app_.show_without_focus(kHalfLabel); }
  void hide() override { app_.hide(kHalfLabel); }
  // Queued before the request of the same poll, so it runs first.
  void reload_page(std::chrono::steady_clock::time_point since) override {
    // The reload runs later on the main thread, with app captured by reference and since by value.
    framework::run_on_main([&app = app_, since] { reload_server_page(app, kHalfLabel, kHalfPath, since); });
  }
  void post_closed() override { post_async("/api/needs-you/half/closed", "{}"); }

 private:
  framework::App& app_;
};

}  // namespace

HalfPopup& half_popup(framework::App& app) {
  // Function-local statics are built once, on the first call; the app passed on any later call is
  // ignored.
  static RealHalfHost host(app);
  static HalfPopup popup(host);
  return popup;
}

}  // namespace pelorin::desktop
