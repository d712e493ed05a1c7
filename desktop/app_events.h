// How the running shell answers run events, later launches of itself and the
// close button of window `main`.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "desktop/framework/app.h"
#include "desktop/framework/single_instance.h"

namespace pelorin::desktop {

enum class ShellAction {
  nothing,
  refuse_exit,
  allow_exit,
  open_files,
  show_placement,
  show_main,    // shown, restored, focused
  ensure_main,  // shown without focus
  page_window,  // the arguments asked for a page window; it was opened
};

// The decision for one run event. `app_active`: the shell is the active application.
ShellAction decide_run_event(const framework::RunEvent& event, bool keep_alive, bool placement_pending,
                             bool app_active);

// The decision for a second launch; `open_page_window` opens a page window
// when the arguments ask for one and says whether they did.
ShellAction decide_second_launch(const std::vector<std::string>& args, bool placement_pending,
                                 const std::function<bool(const std::vector<std::string>&)>& open_page_window);

// Hooks that later parts of the shell fill in (placement window, page windows,
// opened documents); unset hooks do nothing.
struct ShellHooks {
  std::function<void(framework::App&)> create_placement_window;
  std::function<bool(framework::App&, const std::vector<std::string>&)> open_window_from_args;
  std::function<void(framework::App&, bool setup_started, const std::vector<std::string>& urls)> open_files;
};
ShellHooks& shell_hooks();

void on_run_event(framework::App& app, framework::RunEvent& event);
void on_second_instance(framework::App& app, const framework::SecondLaunch& launch);
void on_main_window_event(framework::App& app, const std::string& label, framework::WindowEvent& event);

}  // namespace pelorin::desktop
