// The focus watcher's logic: the ready line, one event per activation with
// the input idle times, the last click's owner and the previous application,
// the click tracking, standard input cut into restore requests, and the
// parent watch. Every method runs on the main queue, which owns the state.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "helpers/common/serial_queue.h"
#include "helpers/focuswatch/desktop.h"
#include "helpers/focuswatch/line_buffer.h"
#include "helpers/focuswatch/proc_info.h"
#include "helpers/focuswatch/restore.h"

namespace pelorin::focuswatch {

struct ClickOwner {
  std::int32_t pid = 0;
  std::optional<std::string> bundle;
  bool operator==(const ClickOwner&) const = default;
};

// The owner of the frontmost window (of `front_to_back`) that a click at `p`
// hits: windows of ordinary and status-bar layers count whoever owns them;
// windows of other layers count only when they belong to one of our own
// applications (identifier "app.pelorin.*") or to the dock or notification
// centre, so an unrelated overlay is passed over. Fully transparent windows
// and windows of unknown owner are passed over too.
std::optional<ClickOwner> owner_at(const std::vector<WindowInfo>& front_to_back, Point p,
                                  const std::function<std::optional<std::string>(std::int32_t)>& bundle_of);

struct WatcherHost {
  Emit emit;
  // Wall-clock seconds since 1970.
  std::function<double()> wall_seconds;
  std::function<pid_t()> parent_pid;
  ProcQuery proc_query = proc_info;
};

class Watcher {
 public:
  Watcher(Desktop& desktop, helpers::TaskQueue& queue, WatcherHost host);

  // Records the front application and prints the ready line.
  void start();
  // Another application became frontmost.
  void activated(std::int32_t pid);
  // A mouse button went down.
  void clicked();
  // Bytes read from standard input.
  void input(std::string_view data);
  // True while the parent process is the one at start.
  bool parent_unchanged() const;

 private:
  struct LastClick {
    double at = 0;
    ClickOwner owner;
  };

  Desktop& desktop_;
  helpers::TaskQueue& queue_;
  WatcherHost host_;
  pid_t parent_ = 0;
  std::optional<LastClick> last_click_;
  std::optional<AppInfo> prev_;
  LineBuffer lines_;
};

}  // namespace pelorin::focuswatch
