#include "desktop/startup.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

#include "common/files.h"
#include "common/log.h"
#include "common/thread.h"
#include "desktop/windows/activation.h"
#include "desktop/app_events.h"
#include "desktop/server/control.h"
#include "desktop/framework/login_item.h"
#include "desktop/framework/main_thread.h"
#include "desktop/framework/single_instance.h"
#include "desktop/windows/main_window.h"
#include "desktop/placement/handover.h"
#include "desktop/notify/notify.h"
#include "desktop/notify/notify_self_test.h"
#include "desktop/server/page_access.h"
#include "desktop/windows/page_windows.h"
#include "desktop/placement/placement.h"
#include "desktop/placement/placement_window.h"
#include "desktop/windows/popups.h"
#include "desktop/server/portfinder.h"
#include "desktop/server/server_supervisor.h"
#include "desktop/windows/server_follower.h"
#include "desktop/shell_log.h"
#include "desktop/system_paths.h"
#include "desktop/windows/tray.h"
#include "desktop/server/window_attach.h"

namespace pelorin::desktop {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;
// The longest the rest of start-up waits for window `main`'s first page.
constexpr std::chrono::milliseconds kFirstPageWait{3000};

// The bundle's Contents folder: two levels above the executable (Contents/MacOS/<exe>).
std::filesystem::path contents_dir() {
  auto exe = own_executable_path();
  if (!exe) return {};
  return exe->parent_path().parent_path();
}

// {Contents}/Resources, or none when the program's own path is unknown.
std::filesystem::path resources_dir() {
  std::filesystem::path contents = contents_dir();
  return contents.empty() ? contents : contents / "Resources";
}

// "Open without moving" in the placement window: start-up goes on where
// setup_app stopped for it.
void continue_after_placement(framework::App& app) {
  start_server(resources_dir());
  show_main_window(app);
  finish_setup_once(app);
  queue_or_open_files(app, true, handover_state().take());
}

// Fills the shell's hooks: the placement window, page windows for later
// launches and files the app is asked to open.
void install_page_window_hooks() {
  ShellHooks& hooks = shell_hooks();
  hooks.create_placement_window = create_placement_window;
  hooks.open_window_from_args = open_window_from_args;
  hooks.open_files = [](framework::App& app, bool setup_started, const std::vector<std::string>& urls) {
    queue_or_open_files(app, setup_started, opened_markdown_paths(urls));
  };
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::optional<std::string> current_directory() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return std::nullopt;
  return cwd.string();
}

}  // namespace

framework::PageLookup page_lookup_for(const PageSource& pages) {
  return [&pages](std::string_view path) -> std::optional<framework::AppPage> {
    auto served = serve_app_page(pages, path);
    if (!served) return std::nullopt;
    return framework::AppPage{served->mime_type, std::string(served->content.begin(), served->content.end())};
  };
}

framework::AccessCheck access_check_for(const AccessAuthority& authority, ServerBaseLookup server_base) {
  return [&authority, server_base = std::move(server_base)](std::string_view command, const framework::CallSite& site) {
    CallOrigin origin = site.local ? CallOrigin::local() : CallOrigin::remote(site.url);
    auto verdict = authority.resolve_access(command, site.window_label, site.webview_label, origin).verdict;
    // The grants admit server pages on any port; a page keeps the bridge only
    // while its port is proved to be this user's server. After the server has
    // ended, another user may listen there and serve the page's scripts.
    if (verdict != AccessVerdict::refused && !site.local && !is_server_page(site.url, server_base())) {
      return framework::Access::refused;
    }
    switch (verdict) {
      case AccessVerdict::app_command:
        return framework::Access::app_command;
      case AccessVerdict::allowed:
      case AccessVerdict::internal:
        return framework::Access::allowed;
      case AccessVerdict::refused:
        break;
    }
    return framework::Access::refused;
  };
}

std::expected<void, std::string> setup_app(framework::App& app, LaunchFlags flags) {
  ShellFlags& shell = shell_flags();
  std::filesystem::path resources = contents_dir() / "Resources";
  if (placement_needed(packaged_server_paths(resources).has_value(), std::getenv("PELORIN_SKIP_PLACEMENT") != nullptr,
                       bundle_path().has_value(), bundle_needs_placement())) {
    shell.placement_pending = true;
    create_placement_window(app);
    shell.setup_started = true;
    return {};
  }
  shell.setup_started = true;
  start_server(resources);

  queue_or_open_files(app, true, handover_state().take());

  // First run: start at login, once. The marker keeps a user's later choice.
  std::filesystem::path data_dir = app.data_dir();
  if (data_dir.empty()) return std::unexpected("no application data folder");
  std::filesystem::path marker = data_dir / "autostart-initialised";
  std::error_code ec;
  (void)std::filesystem::symlink_status(marker, ec);
  if (ec) {
    if (auto exe = own_executable_path()) {
      framework::enable_login_item({framework::default_autostart_dir(), app.config().identifier,
                                    app.config().product_name, exe->string()});
    }
    files::create_directories(data_dir, 0777);
    files::publish_atomically(marker, files::temporary_path_for(marker), "1", 0644);
  }

  if (flags.background) {
    ensure_main_window(app);
  } else if (!flags.hidden) {
    show_main_window(app);
  }

  if (flags.frontmost_checked && flags.other_app_frontmost) {
    yield_activation(app, flags.frontmost_pid);
    start_yield_activation_thread(app, flags.frontmost_pid);
  }
  // When window `main` opens on the server's page, the rest of start-up (its
  // threads, the pollers that bring up the pill and card windows with web
  // processes of their own, the tray) waits for that first page, which it
  // would otherwise slow down; a page that takes longer than kFirstPageWait
  // holds it back no longer. Without a window `main` (a hidden launch) or on
  // the start page (the server is not up yet) it runs now, as the pollers
  // then find no server to make windows for.
  if (main_loader_active()) {
    finish_setup_once(app);
  } else {
    app.after_first_load(kMainLabel, [&app] { finish_setup_once(app); }, kFirstPageWait);
  }
  return {};
}

void finish_setup(framework::App& app) {
  start_window_attach_thread(make_launch_ticket());
  if (auto exe = own_executable_path()) {
    if (auto helpers = helpers_folder_for_executable(*exe)) start_control_server(home_variable(), *helpers);
  }
  const std::string& ticket = make_launch_ticket();
  if (running_from_bundle()) {
    // Its poller and the notification service's bus thread use it for the life of the process.
    static Notifications notifications(
        {framework::run_on_main, [&app] { show_main_window(app); }, store_notification_settings}, ticket);
    notifications.start();
  }
  start_server_follower(app);
  start_card_listener(app);
  start_status_window(app);
  build_tray(app);
  install_app_menu(app);
  start_tray_poller(app);
}

void finish_setup_once(framework::App& app) {
  static std::once_flag once;
  std::call_once(once, [&app] { finish_setup(app); });
}

int desktop_main(int argc, char** argv, const ContextBuilder& build_context) {
  std::vector<std::string> args(argv, argv + argc);
  if (has_switch(args, "--notify-test")) return run_notify_test(store_notification_settings);
  LaunchFlags flags = parse_launch_flags(args, getpid(), [] { return frontmost_application_pid(); });

  // A running instance takes over this launch.
  const std::string identifier = "app.pelorin.desktop";
  auto socket_path = framework::single_instance_socket_path(identifier, environment("XDG_RUNTIME_DIR"),
                                                                 environment("HOME"));
  framework::SecondLaunch launch{args, current_directory().value_or("/")};
  if (socket_path && framework::hand_over(*socket_path, launch)) return 0;

  // The context is built on a thread with a large stack and joined at once.
  std::expected<AppContext, std::string> built = std::unexpected("not built");
  auto context_thread = thread::start_joinable("pelorin-context", kContextStack,
                                               [&] { built = build_context(EmbeddedPageSet()); });
  if (!context_thread) {
    log::stop_abnormally("unable to create thread with 8MiB stack");
  }
  pthread_join(*context_thread, nullptr);
  if (!built) {
    log::write_stderr_line("error while creating the application context: " + built.error());
    return 101;
  }
  static std::unique_ptr<AppContext> context;  // read by every window for the life of the process
  context = std::make_unique<AppContext>(std::move(*built));
  context->pages->prepare();

  framework::AppConfig config;
  config.identifier = context->settings.identifier;
  config.product_name = context->settings.product_name.value_or("Pelorin");
  config.version = context->settings.version.value_or("");
  config.pages = page_lookup_for(*context->pages);
  config.access = access_check_for(context->access, [] { return server_base_url(kTicketServerPortMaxAge); });
  config.invoke = [](framework::App& app, const framework::CallSite& site, std::string_view command,
                     const framework::Json& args) {
    return handle_invoke(app, site, command, args, continue_after_placement);
  };
  config.launch_files = file_urls_from_args(args, launch.cwd);
  install_page_window_hooks();
  config.setup = [flags](framework::App& app) { return setup_app(app, flags); };
  config.on_window_event = [](framework::App& app, const std::string& label, framework::WindowEvent& event) {
    on_main_window_event(app, label, event);
    on_popup_window_event(app, label, event);
  };
  config.on_run_event = on_run_event;
  config.on_mouse_down = [] { shell_flags().user_clicked = true; };
  config.window_state_excluded = {"pill", "card", "status", "half"};
  if (context->default_window_icon) {
    const RgbaIcon& icon = *context->default_window_icon;
    config.icon_rgba.assign(icon.rgba.begin(), icon.rgba.end());
    config.icon_width = static_cast<int>(icon.width);
    config.icon_height = static_cast<int>(icon.height);
  }
  auto app = framework::App::create(std::move(config));
  if (!app) {
    log::write_stderr_line("error while building Pelorin: " + app.error());
    return 101;
  }
  framework::App& shell = **app;

  std::unique_ptr<framework::InstanceListener> listener;
  if (socket_path) {
    auto started = framework::InstanceListener::start(*socket_path, [&shell](framework::SecondLaunch second) {
      // A launch that names files hands them over as opened files, like the desktop would.
      if (auto urls = file_urls_from_args(second.args, second.cwd); !urls.empty()) return shell.open_files(urls);
      framework::run_on_main([&shell, second = std::move(second)] { on_second_instance(shell, second); });
    });
    if (!started && framework::hand_over(*socket_path, launch)) return 0;  // lost a race with another first launch
    if (started) {
      listener = std::move(*started);
    } else {
      shell_log("single instance unavailable: " + started.error());
    }
  } else {
    shell_log("single instance unavailable: " + socket_path.error());
  }
  int status = shell.run();
  std::fflush(nullptr);
  std::_Exit(status);  // detached threads run for the life of the process
}

}  // namespace pelorin::desktop
