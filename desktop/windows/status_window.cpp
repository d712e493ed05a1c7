// Window `status` and its hover thread on the real framework.
#include <thread>

#include "desktop/detached_thread.h"
#include "desktop/framework/main_thread.h"
#include "desktop/windows/overlay.h"
#include "desktop/windows/parker.h"
#include "desktop/windows/popups.h"
#include "desktop/server/portfinder.h"
#include "desktop/windows/server_follower.h"

namespace pelorin::desktop {

namespace {

// The hover thread parks here while the status window needs no watching.
Parker& hover_parker() {
  // Function-local static: the hover thread parks on this one object and wake_hover unparks it, so
  // both must reach the same instance.
  static Parker parker;
  return parker;
}

// Declared ahead so that queue_create can post it to the main thread before its definition.
void create_status_window(framework::App& app);

class RealStatusHost final : public StatusHost {
 public:
  explicit RealStatusHost(framework::App& app) : app_(app) {}
  bool status_exists() override { return app_.has_window(kStatusLabel); }
  void queue_create() override {
    // Captures the App by reference; the posted call runs on the main thread, and
    // create_status_window does nothing there if the window already exists.
    framework::run_on_main([&app = app_] { create_status_window(app); });
  }
  void show() override { app_.show_without_focus(kStatusLabel); }
  void hide() override { app_.hide(kStatusLabel); }
  // Deferred: the status page's own event may be what destroys its window.
  void destroy() override {
    framework::defer_on_main([&app = app_] { app.destroy(kStatusLabel); });
  }
  void set_input_passes_through(bool through) override { app_.set_input_passthrough(kStatusLabel, through); }
  void wake_hover() override { hover_parker().unpark(); }
  std::optional<Point> cursor() override { return cursor_logical_position(app_); }
  std::optional<Point> outer_position() override {
    auto p = app_.outer_position(kStatusLabel);
    if (!p) return std::nullopt;
    // No position from the framework gives none; otherwise the integer coordinates are widened to
    // doubles unchanged.
    return Point{double(p->x), double(p->y)};
  }
  double scale() override {
    double s = app_.scale_factor(kStatusLabel).value_or(1.0);
    // A missing or non-positive scale factor reads as 1.0, so callers never get zero or a negative
    // value to divide by.
    return s > 0 ? s : 1.0;
  }

 private:
  framework::App& app_;
};

void create_status_window(framework::App& app) {
  // An existing window or an unknown server URL returns before on_created, so the status window is
  // told only when creation is really attempted.
  if (app.has_window(kStatusLabel)) return;
  auto url = server_page_url("/status.html?app=1");
  if (!url) return;
  // on_created runs before the window is built, so it has been called even when
  // create_followed_window later fails.
  status_window(app).on_created();
  auto options = overlay_window_options(kStatusLabel, *url, "Pelorin status", 360, 120);
  // Centres on the primary display when the framework can give a spot; otherwise x and y keep
  // whatever overlay_window_options set.
  if (auto at = app.centred_on_primary({options.width, options.height})) {
    options.x = at->x;
    options.y = at->y;
  }
  if (!create_followed_window(app, options)) return;
  make_overlay_window(app, kStatusLabel);
}

}  // namespace

StatusWindow& status_window(framework::App& app) {
  // Both statics are built on the first call and bound to that call's app; later calls return the
  // same window whatever app they pass.
  static RealStatusHost host(app);
  static StatusWindow window(host);
  return window;
}

void start_status_window(framework::App& app) {
  // Builds the window object and host before the listener and the hover thread can reach them.
  status_window(app);
  // Taken from any page and to any target, like the card's event.
  app.listen("pelorin-status",
             [&app](const std::string&, const Json& payload) { status_window(app).on_report(payload); });
  // The hover thread never ends: while hover_step returns true it steps every 100 ms, and when it
  // returns false it parks until wake_hover unparks it.
  spawn_detached_or_die("", [&app] {
    for (;;) {
      if (status_window(app).hover_step()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      } else {
        hover_parker().park();
      }
    }
  });
}

}  // namespace pelorin::desktop
