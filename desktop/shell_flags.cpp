/*
 * Small helpers for the shell's start-up: exact argument matching, the one shared ShellFlags
 * instance, and the placement decision.
 */
#include "desktop/shell_flags.h"

#include <algorithm>

namespace pelorin::desktop {

bool has_switch(const std::vector<std::string>& args, const std::string& flag) {
  return std::find(args.begin(), args.end(), flag) != args.end();
}

ShellFlags& shell_flags() {
  // Built on first call; C++ runs that initialization once, even across threads.
  static ShellFlags flags;
  return flags;
}

bool placement_needed(bool packaged_server_present, bool skip_variable_set, bool bundle_path_known,
                      bool placement_kind_known) {
  return packaged_server_present && !skip_variable_set && bundle_path_known && placement_kind_known;
}

}  // namespace pelorin::desktop
