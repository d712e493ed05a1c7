/*
 * Builds window main on the server's page when the server answers, or on the embedded index.html
 * otherwise, and in that case starts a detached loader thread that polls for the server. When the
 * loader finds it, it raises keep_alive, posts a destroy of main to the main thread, waits up to
 * 2.5 s for the window to vanish, then posts a rebuild that clears keep_alive again. An atomic
 * flag allows one loader at a time. show_main_window and ensure_main_window build main when it is
 * missing, otherwise they only show it.
 */
#include "desktop/windows/main_window.h"

#include <unistd.h>

#include <atomic>
#include <thread>

#include "desktop/detached_thread.h"
#include "desktop/framework/main_thread.h"
#include "desktop/server/loopback.h"
#include "desktop/server/page_access.h"
#include "desktop/server/portfinder.h"
#include "desktop/shell_flags.h"
#include "desktop/windows/server_follower.h"

namespace pelorin::desktop {

namespace {

// Set by build_main through exchange and cleared by run_main_loader when it returns, so at most
// one loader runs.
std::atomic<bool> main_loader_running{false};

std::optional<std::string> server_app_url_if_up() {
  if (!server_is_up()) return std::nullopt;
  return server_url("/?app=1");
}

// For the loader: when something accepts on the port the server is to use (a
// cheap connect), the owner is looked up afresh instead of waiting out the
// 2-s lookup cache, so the swap follows the server's start within one poll.
// While nothing accepts, no owner lookup is made at all.
std::optional<std::string> server_app_url_when_started(bool prompt) {
  if (!prompt) return server_app_url_if_up();
  std::uint16_t port = kDefaultServerPort;
  if (auto text = port_file_trusted(server_state_dir())) {
    if (auto file = parse_server_state_file(*text)) port = file->port;
  }
  // A connect with a 100 ms timeout; a negative result means nothing accepts, and no owner lookup
  // is made.
  int fd = connect_loopback("127.0.0.1:" + std::to_string(port), std::chrono::milliseconds(100));
  if (fd < 0) return std::nullopt;
  ::close(fd);
  // A failed fresh lookup returns none even though something accepted on the port.
  if (!server_host_port(std::chrono::milliseconds(0))) return std::nullopt;
  return server_app_url_if_up();
}

class RealLoaderHost final : public MainLoaderHost {
 public:
  explicit RealLoaderHost(framework::App& app) : app_(app) {}
  void sleep(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  bool main_exists() override { return app_.has_window(kMainLabel); }
  std::optional<std::string> server_app_url(bool prompt) override { return server_app_url_when_started(prompt); }
  std::optional<bool> main_visible() override { return app_.is_visible(kMainLabel); }
  void show_error_line() override { app_.eval(kMainLabel, kServerErrorScript); }
  void post_destroy_main() override {
    framework::run_on_main([&app = app_] {
      if (app.has_window(kMainLabel)) app.destroy(kMainLabel);
    });
  }
  void post_ensure_main(bool focused, bool visible) override {
    framework::run_on_main([&app = app_, focused, visible] {
      if (!app.has_window(kMainLabel)) build_main(app, focused, visible);
      // Cleared only after the rebuild, so keep_alive stays raised across the gap between the
      // destroy and the new window.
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
  // When the window cannot be created, no loader is started.
  if (!create_followed_window(app, main_window_options(target, focused, visible, page_init_script()))) return;
  // exchange returns the previous value, so a loader that is already running keeps this call from
  // starting a second one.
  if (!needs_loader || main_loader_running.exchange(true)) return;
  // The thread captures app by reference, so the App must outlive the loader.
  spawn_detached_or_die("", [&app, focused] {
    RealLoaderHost host(app);
    run_main_loader(host, focused);
  });
}

bool main_loader_active() { return main_loader_running.load(); }

void run_main_loader(MainLoaderHost& host, bool focused) {
  auto started = host.now();
  bool error_shown = false;
  for (;;) {
    host.sleep(std::chrono::milliseconds(400));
    if (!host.main_exists()) break;
    // Prompt lookups for the first 45 s; after that the server is late, or is
    // not ours, and the ordinary 2-s lookup cache keeps the polling cheap.
    if (host.server_app_url(host.now() - started <= std::chrono::seconds(45))) {
      // A visibility that cannot be read counts as visible, so the rebuilt window is shown.
      bool visible = host.main_visible().value_or(true);
      // Raised before the destroy is posted; only the posted rebuild clears it.
      shell_flags().keep_alive.store(true, std::memory_order_release);
      host.post_destroy_main();
      // Waits at most 25 × 100 ms = 2.5 s for the destroy to take effect; the rebuild is posted
      // even if it never does.
      for (int i = 0; i < 25; ++i) {
        host.sleep(std::chrono::milliseconds(100));
        if (!host.main_exists()) break;
      }
      host.post_ensure_main(focused, visible);
      break;
    }
    // Shown once only, after 45 s; polling goes on afterwards and can still swap.
    if (!error_shown && host.now() - started > std::chrono::seconds(45)) {
      host.show_error_line();
      error_shown = true;
    }
  }
  // Cleared on both exits, main gone or swap posted, so a later build_main can start a new loader.
  main_loader_running.store(false);
}

void show_main_window(framework::App& app) {
  if (!app.has_window(kMainLabel)) {
    // A missing main is built focused and visible; an existing one is shown, unminimized and
    // focused.
    build_main(app, true, true);
    return;
  }
  app.show(kMainLabel);
  app.unminimize(kMainLabel);
  app.focus(kMainLabel);
}

void ensure_main_window(framework::App& app) {
  if (!app.has_window(kMainLabel)) {
    // Built visible but unfocused; an existing window is only shown.
    build_main(app, false, true);
    return;
  }
  app.show(kMainLabel);
}

}  // namespace pelorin::desktop
