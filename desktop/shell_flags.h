// Process-wide start-up state of the shell: the launch switches and the flags
// that several parts of the shell read.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::desktop {

// What the command line and the desktop said at launch; handed to setup by value.
struct LaunchFlags {
  std::uint32_t other_app_frontmost = 0;  // another application was active at launch
  std::int32_t frontmost_pid = 0;         // its process id (meaningful when the above is 1)
  bool background = false;                // "--background": show main without focus
  bool hidden = false;                    // "--hidden": show no window
  bool frontmost_checked = false;         // the active application was looked up
};

// True when one argument (the program path included) is exactly `flag`.
bool has_switch(const std::vector<std::string>& args, const std::string& flag);

// The launch flags from the arguments; `frontmost_pid` is asked for only when
// "--hidden" or "--background" is present, and answers the process id of the
// active application (none when there is none).
template <typename FrontmostPid>
LaunchFlags parse_launch_flags(const std::vector<std::string>& args, pid_t own_pid, FrontmostPid frontmost_pid) {
  LaunchFlags flags;
  flags.hidden = has_switch(args, "--hidden");
  flags.background = has_switch(args, "--background");
  if (flags.hidden || flags.background) {
    flags.frontmost_checked = true;
    std::optional<pid_t> pid = frontmost_pid();
    if (pid && *pid >= 1) {
      flags.frontmost_pid = *pid;
      flags.other_app_frontmost = *pid != own_pid ? 1 : 0;
    }
  }
  return flags;
}

struct ShellFlags {
  std::atomic<bool> keep_alive{false};         // refuse exits without a code while main is rebuilt
  std::atomic<bool> user_clicked{false};       // the user clicked into the shell: activation stays
  std::atomic<bool> setup_started{false};      // the setup hook has run
  std::atomic<bool> placement_pending{false};  // start-up is parked behind the placement window
  std::atomic<std::uint8_t> notification_auth{0};
  std::atomic<std::uint8_t> notification_style{0};
};

ShellFlags& shell_flags();

// Whether start-up must stop at the placement window: all four must hold.
bool placement_needed(bool packaged_server_present, bool skip_variable_set, bool bundle_path_known,
                      bool placement_kind_known);

}  // namespace pelorin::desktop
