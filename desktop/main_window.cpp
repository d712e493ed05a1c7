/*
 * Builds and rebuilds the main window. If the server already answers, the window opens on its app
 * URL. Otherwise it opens the local index.html, and a single detached loader thread polls until
 * the server is up, then asks the main thread to destroy and rebuild the window on the server
 * page. The loader reaches the app only through MainLoaderHost, so all its waits, clock reads and
 * window calls go through that one interface.
 */
#include "desktop/main_window.h"

#include <atomic>
#include <thread>

#include "desktop/detached_thread.h"
#include "desktop/page_access.h"
#include "desktop/portfinder.h"
#include "desktop/shell_flags.h"

namespace pelorin::desktop {

namespace {

// Set while a loader thread runs, so a second build_main during loading starts no second loader.
std::atomic<bool> main_loader_running{false};

std::optional<std::string> server_app_url_if_up() {
  if (!server_is_up()) return std::nullopt;
  return server_url("/?app=1");
}

class RealLoaderHost final : public MainLoaderHost {
 public:
  explicit RealLoaderHost(framework::App& app) : app_(app) {}
  void sleep(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  bool main_exists() override { return app_.has_window(kMainLabel); }
  std::optional<std::string> server_app_url() override { return server_app_url_if_up(); }
  std::optional<bool> main_visible() override { return app_.is_visible(kMainLabel); }
  void show_error_line() override { app_.eval(kMainLabel, kServerErrorScript); }
  void post_destroy_main() override {
    // Runs later on the main thread, where the window may already be gone, so it is checked first.
    app_.post([&app = app_] {
      if (app.has_window(kMainLabel)) app.destroy(kMainLabel);
    });
  }
  void post_ensure_main(bool focused, bool visible) override {
    app_.post([&app = app_, focused, visible] {
      // keep_alive, set by the loader before the destroy, is cleared after the rebuild attempt,
      // whether or not that attempt built a window.
      if (!app.has_window(kMainLabel)) build_main(app, focused, visible);
      shell_flags().keep_alive.store(false, std::memory_order_release);
    });
  }

 private:
  framework::App& app_;
};

}  // namespace

framework::WindowOptions main_window_options(const std::string& url, bool focused, bool visible,
                                             std::string init_script) {
  framework::WindowOptions options;
  options.label = kMainLabel;
  options.url = url;
  options.title = "Pelorin";
  options.width = 1600;
  options.height = 960;
  options.min_width = 900;
  options.min_height = 560;
  options.visible = visible;
  options.focused = focused;
  options.init_script = std::move(init_script);
  options.navigation_guard = is_allowed_navigation;
  return options;
}

void build_main(framework::App& app, bool focused, bool visible) {
  std::optional<std::string> url = server_app_url_if_up();
  bool needs_loader = !url;
  std::string target = url ? *url : framework::app_url("index.html");
  if (!app.create_window(main_window_options(target, focused, visible, page_init_script()))) return;
  // exchange(true) returns the old flag, so only the first caller that finds the server down
  // starts a loader.
  if (!needs_loader || main_loader_running.exchange(true)) return;
  spawn_detached_or_die("", [&app, focused] {
    RealLoaderHost host(app);
    run_main_loader(host, focused);
  });
}

void run_main_loader(MainLoaderHost& host, bool focused) {
  auto started = host.now();
  bool error_shown = false;
  for (;;) {
    // Each round waits 400 ms; the loop ends when the window is closed or the server answers.
    host.sleep(std::chrono::milliseconds(400));
    if (!host.main_exists()) break;
    if (host.server_app_url()) {
      bool visible = host.main_visible().value_or(true);
      shell_flags().keep_alive.store(true, std::memory_order_release);
      host.post_destroy_main();
      // Waits up to 25 x 100 ms = 2.5 s for the posted destroy to take effect, then rebuilds with
      // the visibility the old window had.
      for (int i = 0; i < 25; ++i) {
        host.sleep(std::chrono::milliseconds(100));
        if (!host.main_exists()) break;
      }
      host.post_ensure_main(focused, visible);
      break;
    }
    // After 45 s without the server, the error line is shown once and polling goes on.
    if (!error_shown && host.now() - started > std::chrono::seconds(45)) {
      host.show_error_line();
      error_shown = true;
    }
  }
  main_loader_running.store(false);
}

void show_main_window(framework::App& app) {
  if (!app.has_window(kMainLabel)) {
    build_main(app, true, true);
    return;
  }
  app.show(kMainLabel);
  app.unminimize(kMainLabel);
  app.focus(kMainLabel);
}

void ensure_main_window(framework::App& app) {
  if (!app.has_window(kMainLabel)) {
    build_main(app, false, true);
    return;
  }
  app.show(kMainLabel);
}

}  // namespace pelorin::desktop
