// app.pelorin.focuswatch: prints a ready line with the front application, one
// event line per activation of another application, and one reply line per
// restore request read from standard input. Ends with status 0 at the end of
// standard input or when its parent process changes.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "helpers/common/exit.h"
#include "helpers/common/output.h"
#include "helpers/common/serial_queue.h"
#include "helpers/focuswatch/input_reader.h"
#include "helpers/focuswatch/watcher.h"
#include "helpers/focuswatch/x11_desktop.h"
#include "helpers/focuswatch/x11_input_watch.h"

namespace {

using namespace pelorin::focuswatch;

// Without a display there is no front application and nothing to restore.
class NoDesktop final : public Desktop {
 public:
  std::optional<AppInfo> frontmost() override { return std::nullopt; }
  std::optional<AppInfo> application(std::int32_t) override { return std::nullopt; }
  void activate(std::int32_t) override {}
  void hide(std::int32_t) override {}
  void unhide(std::int32_t) override {}
  std::optional<Point> pointer() override { return std::nullopt; }
  std::vector<WindowInfo> windows() override { return {}; }
  std::optional<std::string> bundle_of(std::int32_t) override { return std::nullopt; }
  IdleTimes idle() override { return {}; }
};

double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

int main() {
  // A starter that has gone leaves a closed pipe: writes fail instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  pelorin::helpers::SerialQueue queue("focuswatch");
  pelorin::x11::XcbConnection wm;

  std::unique_ptr<Watcher> watcher;
  std::optional<std::int32_t> last_front;
  std::unique_ptr<Desktop> desktop;
  auto on_active_changed = [&] {
    queue.post([&] {
      auto pid = front_pid(*desktop);
      if (!pid || pid == last_front) return;  // no window active, or the same application
      last_front = pid;
      watcher->activated(*pid);
    });
  };
  auto input_watch = X11InputWatch::open({on_active_changed, [&] { queue.post([&] { watcher->clicked(); }); }});
  if (input_watch && wm.ok()) {
    desktop = std::make_unique<X11Desktop>(wm, [w = input_watch.get()] { return w->idle().idle(); });
  } else {
    std::fputs("app.pelorin.focuswatch: no X display with XInput 2; no application will be seen\n", stderr);
    desktop = std::make_unique<NoDesktop>();
  }

  WatcherHost host{
      .emit = [](const pelorin::json::Json& line) { pelorin::helpers::write_json_line(line); },
      .wall_seconds = wall_seconds,
      .parent_pid = getppid,
  };
  queue.sync([&] {
    watcher = std::make_unique<Watcher>(*desktop, queue, std::move(host));
    watcher->start();
    last_front = front_pid(*desktop);
  });
  if (input_watch && wm.ok()) input_watch->start();
  queue.repeat(std::chrono::seconds(2), std::chrono::seconds(2), [&] {
    if (!watcher->parent_unchanged()) pelorin::helpers::exit_now(0);
  });

  read_input(STDIN_FILENO, queue, [&](std::string_view data) { watcher->input(data); });
  // Lines already read are handled first (a request's immediate reply is
  // printed); restores still waiting for their next step end with the program.
  queue.sync([] {});
  pelorin::helpers::exit_now(0);
}
