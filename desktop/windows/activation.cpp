/*
 * Remembers the window that was active before the shell took focus. For about three seconds it
 * keeps handing activation back to that window: a detached thread posts yield_activation to the
 * main thread ten times a second.
 */
#include "desktop/windows/activation.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "desktop/windows/desktop_windows.h"
#include "desktop/detached_thread.h"
#include "desktop/framework/main_thread.h"
#include "desktop/shell_flags.h"

namespace pelorin::desktop {

namespace {

// Id of the window to hand activation back to. 0 means none is remembered, and then
// yield_activation does nothing.
std::atomic<unsigned long> remembered_window{0};

}  // namespace

bool app_is_active(framework::App& app) {
  for (const auto& label : app.window_labels()) {
    if (app.is_focused(label).value_or(false)) return true;
  }
  return false;
}

std::optional<pid_t> frontmost_application_pid() {
  auto active = active_window();
  if (!active) return std::nullopt;
  // Every query also records the window, so remember_frontmost_window is just this call with the
  // pid dropped.
  remembered_window = active->id;
  return active->pid;
}

void remember_frontmost_window() { frontmost_application_pid(); }

void yield_activation(framework::App& app, pid_t) {
  if (!app_is_active(app) || shell_flags().user_clicked.load()) return;
  // The id is kept as unsigned long but passed on as a 32-bit id.
  if (unsigned long target = remembered_window.load()) request_activation(static_cast<std::uint32_t>(target));
}

void start_yield_activation_thread(framework::App& app, pid_t pid) {
  // Captures app by reference, so the App must outlive the 30 ticks of 100 ms (3 s) that this
  // thread runs.
  spawn_detached_or_die("", [&app, pid] {
    for (int i = 0; i < 30; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      framework::run_on_main([&app, pid] { yield_activation(app, pid); });
    }
  });
}

}  // namespace pelorin::desktop
