/*
 * Checks decide_run_event and decide_second_launch against tables of inputs and expected actions,
 * with no App or windows involved. The second-launch test also counts calls of the page-window
 * callback to confirm that it is skipped while placement is pending. Each failing row is
 * identified in the output.
 */
#include "desktop/app_events.h"

#include "desktop/shell_flags.h"

#include <gtest/gtest.h>

namespace pelorin::desktop {
namespace {

using Kind = framework::RunEvent::Kind;

// Builds a run event of the given kind. Leaving code empty models an exit request that carries no
// exit code, the only kind keep_alive can refuse.
framework::RunEvent event(Kind kind, std::optional<int> code = std::nullopt) {
  framework::RunEvent e;
  e.kind = kind;
  e.exit_code = code;
  return e;
}

TEST(RunEvents, DecisionTable) {
  struct Case {
    framework::RunEvent event;
    // active is passed as app_active, which only reopen rows depend on.
    bool keep_alive, placement_pending, active;
    ShellAction action;
  } cases[] = {
      {event(Kind::exit_requested), false, false, false, ShellAction::allow_exit},
      {event(Kind::exit_requested), true, false, false, ShellAction::refuse_exit},
      {event(Kind::exit_requested, 0), true, false, false, ShellAction::allow_exit},
      {event(Kind::exit_requested, 3), true, true, true, ShellAction::allow_exit},
      {event(Kind::files_opened), true, true, true, ShellAction::open_files},
      {event(Kind::reopen), false, true, true, ShellAction::show_placement},
      {event(Kind::reopen), false, false, true, ShellAction::show_main},
      {event(Kind::reopen), true, false, false, ShellAction::ensure_main},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    // The index names the failing row in the output.
    EXPECT_EQ(decide_run_event(c.event, c.keep_alive, c.placement_pending, c.active), c.action) << "case " << i;
  }
}

TEST(SecondLaunch, DecisionTable) {
  int page_window_calls = 0;
  auto opens_when_asked = [&](const std::vector<std::string>& args) {
    ++page_window_calls;
    // The callback opens a window only for the exact, case-sensitive switch --open-window, and it
    // counts every call it receives.
    return has_switch(args, "--open-window");
  };
  using Args = std::vector<std::string>;
  struct Case {
    Args args;
    bool placement_pending;
    ShellAction action;
  } cases[] = {
      {{"app"}, false, ShellAction::show_main},
      {{"app", "--background"}, false, ShellAction::ensure_main},
      {{"app", "--background", "--hidden"}, false, ShellAction::ensure_main},
      {{"app", "--open-window", "http://127.0.0.1:4580/x"}, false, ShellAction::page_window},
      {{"app", "--open-window", "http://127.0.0.1:4580/x"}, true, ShellAction::show_placement},
      {{"app", "--background"}, true, ShellAction::show_placement},
      {{"app", "--BACKGROUND"}, false, ShellAction::show_main},
  };
  for (const auto& c : cases) {
    // args.back() identifies the failing row in the output.
    EXPECT_EQ(decide_second_launch(c.args, c.placement_pending, opens_when_asked), c.action) << c.args.back();
  }
  // Of the seven rows, two have placement pending. Five calls therefore show that the callback
  // runs for every other row and never for those two.
  EXPECT_EQ(page_window_calls, 5);  // never asked while placement is pending
  // A null callback is skipped, so --open-window without a handler falls back to show_main.
  EXPECT_EQ(decide_second_launch({"app", "--open-window", "x"}, false, nullptr), ShellAction::show_main);
}

}  // namespace
}  // namespace pelorin::desktop
