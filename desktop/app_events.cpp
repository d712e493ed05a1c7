/*
 * Turns shell events into ShellAction values and carries them out. The decide_ functions take
 * every flag as a parameter and touch no shared state. on_run_event and on_second_instance read
 * the shared shell_flags and shell_hooks and make a decision. They then act on the event
 * themselves for refuse_exit and open_files, or pass the action to carry_out. on_main_window_event
 * turns a close of window main into hiding it.
 */
#include "desktop/app_events.h"

#include "desktop/windows/activation.h"
#include "desktop/windows/main_window.h"
#include "desktop/shell_flags.h"

namespace pelorin::desktop {

ShellAction decide_run_event(const framework::RunEvent& event, bool keep_alive, bool placement_pending,
                             bool app_active) {
  using Kind = framework::RunEvent::Kind;
  switch (event.kind) {
    case Kind::exit_requested:
      // An exit request with any code, including 0, is allowed even when keep_alive is set. Only
      // an exit request without a code can be refused.
      if (event.exit_code) return ShellAction::allow_exit;
      return keep_alive ? ShellAction::refuse_exit : ShellAction::allow_exit;
    case Kind::files_opened:
      return ShellAction::open_files;
    case Kind::reopen:
      // A pending placement window takes precedence over showing the main window.
      if (placement_pending) return ShellAction::show_placement;
      return app_active ? ShellAction::show_main : ShellAction::ensure_main;
  }
  // This is reached only for a kind not listed in the switch.
  return ShellAction::nothing;
}

ShellAction decide_second_launch(const std::vector<std::string>& args, bool placement_pending,
                                 const std::function<bool(const std::vector<std::string>&)>& open_page_window) {
  if (placement_pending) return ShellAction::show_placement;
  // An empty open_page_window is skipped. The callback is never called while placement is pending,
  // because of the return just above.
  if (open_page_window && open_page_window(args)) return ShellAction::page_window;
  return has_switch(args, "--background") ? ShellAction::ensure_main : ShellAction::show_main;
}

ShellHooks& shell_hooks() {
  // A function-local static gives one table per process, made on first use. Later code assigns the
  // hooks, and each event reads them here.
  static ShellHooks hooks;
  return hooks;
}

namespace {

void carry_out(framework::App& app, ShellAction action) {
  switch (action) {
    case ShellAction::show_placement:
      if (shell_hooks().create_placement_window) shell_hooks().create_placement_window(app);
      break;
    case ShellAction::show_main:
      show_main_window(app);
      break;
    case ShellAction::ensure_main:
      ensure_main_window(app);
      break;
    // refuse_exit, allow_exit, open_files, page_window and nothing need no window work here.
    default:
      break;
  }
}

}  // namespace

void on_run_event(framework::App& app, framework::RunEvent& event) {
  const ShellFlags& flags = shell_flags();
  bool reopen = event.kind == framework::RunEvent::Kind::reopen;
  ShellAction action = decide_run_event(event, flags.keep_alive.load(std::memory_order_acquire),
                                        flags.placement_pending.load(), reopen && app_is_active(app));
  if (action == ShellAction::refuse_exit) {
    event.prevent_exit = true;
  } else if (action == ShellAction::open_files) {
    if (shell_hooks().open_files) shell_hooks().open_files(app, flags.setup_started.load(), event.files);
  } else {
    carry_out(app, action);
  }
}

void on_second_instance(framework::App& app, const framework::SecondLaunch& launch) {
  auto open_page_window = [&app](const std::vector<std::string>& args) {
    // An unset hook counts as not opening a window, so the launch falls back to show_main or
    // ensure_main.
    return shell_hooks().open_window_from_args && shell_hooks().open_window_from_args(app, args);
  };
  carry_out(app, decide_second_launch(launch.args, shell_flags().placement_pending.load(), open_page_window));
}

void on_main_window_event(framework::App& app, const std::string& label, framework::WindowEvent& event) {
  if (event.kind != framework::WindowEvent::Kind::close_requested || label != kMainLabel) return;
  // Closing main only hides it, so the window stays available for a later show. Other windows and
  // other event kinds pass through untouched.
  event.prevent_close = true;
  app.hide(label);
}

}  // namespace pelorin::desktop
