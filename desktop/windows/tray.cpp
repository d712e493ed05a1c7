/*
 * Builds the tray indicator and its menu, the application menu's settings entry and the pill
 * overlay window, and starts a detached poller thread that keeps the tray's look in step with the
 * server. The tray images are written once as PNG files into a per-user folder, and the indicator
 * and those paths live in a static that only the main thread touches. Menu activations go through
 * tray_menu_choice or app_menu_choice into carry_out, whose actions show the main window, post to
 * the server or exit. The poller runs TrayPoller over RealTrayPollerHost, which moves pill
 * creation and each tray state onto the main thread.
 */
#include "desktop/windows/tray.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <thread>

#include "desktop/detached_thread.h"
#include "desktop/framework/main_thread.h"
#include "desktop/framework/tray.h"
#include "desktop/server/http_client.h"
#include "desktop/windows/main_window.h"
#include "desktop/windows/overlay.h"
#include "desktop/windows/popups.h"
#include "desktop/server/portfinder.h"
#include "desktop/windows/server_follower.h"
#include "desktop/windows/tray_image.h"

namespace pelorin::desktop {

namespace {

// Main thread only: the indicator and its images, made once.
struct TrayParts {
  std::unique_ptr<framework::Tray> tray;
  TrayImageFiles images;
};
TrayParts& tray_parts() {
  // Static, so the tray and the image paths outlive build_tray; the non-null check in build_tray
  // makes building one-shot.
  static TrayParts parts;
  return parts;
}

// A folder of ours that only this user can read: the runtime folder when
// there is one, else the application's data folder.
std::filesystem::path image_folder(framework::App& app) {
  // An unset or empty XDG_RUNTIME_DIR falls back to the data folder; with it set to R, the folder
  // is R/<identifier>/tray.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::filesystem::path base = runtime && *runtime ? std::filesystem::path(runtime) / app.config().identifier
                                                   : std::filesystem::path(app.data_dir());
  return base / "tray";
}

framework::MenuItem item(const char* id, const char* label, bool enabled, framework::App& app) {
  framework::MenuItem m;
  m.id = id;
  m.label = label;
  m.enabled = enabled;
  // Every item hands the id it is activated with to on_tray_menu_event, so all tray items share
  // one dispatch path.
  m.on_activate = [&app](const std::string& chosen) { on_tray_menu_event(app, chosen); };
  return m;
}

framework::MenuItem separator() {
  framework::MenuItem m;
  m.separator = true;
  return m;
}

void apply_look(framework::Tray& tray, const TrayImageFiles& images, const TrayLook& look) {
  // The icon swaps between the two files written at build time; only the status, toggle and pause
  // items change, and open, settings and quit keep fixed text.
  tray.set_icon((look.active_icon ? images.active : images.idle).string());
  tray.set_label(look.title);
  tray.set_title(look.tooltip);
  tray.set_item("status", look.status_text, look.status_enabled);
  tray.set_item("toggle", look.toggle_text, look.toggle_enabled);
  tray.set_item("pause", look.pause_text, look.pause_enabled);
}

MenuActions actions_for(framework::App& app) {
  // Built in MenuActions' member order: show_main, post, quit (exit code 0).
  return {[&app] { show_main_window(app); }, [](std::string path, std::string body) { post_async(path, body); },
          [&app] { app.exit(0); }};
}

class RealTrayPollerHost final : public TrayPollerHost {
 public:
  explicit RealTrayPollerHost(framework::App& app) : app_(app) {}
  void sleep(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
  // Qualified so it calls the free function rather than this override.
  bool server_is_up() override { return desktop::server_is_up(); }
  std::optional<std::string> get_tray_state() override { return http_simple("GET", "/api/pill/tray", ""); }
  bool create_pill() override {
    // An empty result from call_on_main counts as no pill, so the poller will ask again.
    return framework::call_on_main([&app = app_] { return create_pill_window(app); }).value_or(false);
  }
  void apply_tray_state(const Json& state) override {
    // The state is captured by value, so the queued call has its own copy after this call returns.
    framework::run_on_main([&app = app_, state] { desktop::apply_tray_state(app, state); });
  }

 private:
  framework::App& app_;
};

}  // namespace

void build_tray(framework::App& app) {
  TrayParts& parts = tray_parts();
  // Already built: building is one-shot.
  if (parts.tray) return;
  auto images = write_tray_images(image_folder(app));
  if (!images) return;  // no icon: no tray
  ::chmod(images->idle.parent_path().c_str(), 0700);
  parts.images = *images;
  TrayLook look = initial_tray_look();
  // Starts with the idle image and the fixed tooltip, before any server state has been applied.
  parts.tray = std::make_unique<framework::Tray>(kTrayId, images->idle.string(), kTrayTooltip);
  // Built from the initial look, so status and pause start disabled until a state enables them;
  // the ids must match those used by apply_look and tray_menu_choice.
  parts.tray->set_menu({item("status", look.status_text.c_str(), false, app), separator(),
                        item("toggle", look.toggle_text.c_str(), true, app),
                        item("pause", look.pause_text.c_str(), false, app),
                        item("open", "Open Pelorin", true, app),
                        item("settings", "Meeting notes settings\u2026", true, app), separator(),
                        item("quit", "Quit Pelorin window", true, app)});
}

void install_app_menu(framework::App& app) {
  // One entry with id kAppSettingsId and the Ctrl+comma accelerator, dispatched through
  // on_app_menu_event.
  app.set_app_menu(kMainLabel, {{kAppSettingsId, "Settings\u2026", "<Control>comma"}},
                   [&app](const std::string& id) { on_app_menu_event(app, id); });
}

void start_tray_poller(framework::App& app) {
  spawn_detached_or_die("", [&app] {
    // The host and poller live on the detached thread's stack and run never returns, so the App
    // captured by reference must stay alive for the whole process.
    RealTrayPollerHost host(app);
    TrayPoller(host).run();
  });
}

void apply_tray_state(framework::App&, const Json& state) {
  TrayParts& parts = tray_parts();
  // Does nothing before build_tray has made the tray, or when build_tray gave up for lack of
  // images.
  if (parts.tray) apply_look(*parts.tray, parts.images, tray_look(state));
}

// Unknown ids give an empty MenuChoice, which carry_out turns into no action.
void on_tray_menu_event(framework::App& app, const std::string& id) { carry_out(tray_menu_choice(id), actions_for(app)); }

void on_app_menu_event(framework::App& app, const std::string& id) { carry_out(app_menu_choice(id), actions_for(app)); }

bool create_pill_window(framework::App& app) {
  // An existing pill counts as success, so the poller stops asking for it.
  if (app.has_window(kPillLabel)) return true;
  auto url = server_page_url("/pill.html?app=1");
  if (!url) return false;
  // A 232 x 40 overlay; false on failure, so the poller can retry.
  if (!create_followed_window(app, overlay_window_options(kPillLabel, *url, "Pelorin notes", 232, 40))) return false;
  make_overlay_window(app, kPillLabel);
  return true;
}

}  // namespace pelorin::desktop
