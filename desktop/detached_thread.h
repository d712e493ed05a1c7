// Starting the shell's long-lived threads: a thread that cannot be started is fatal.
#pragma once

#include <functional>
#include <string>

namespace pelorin::desktop {

// Starts `body` detached under `name` (empty: unnamed); on failure prints
// "failed to spawn thread" and aborts.
void spawn_detached_or_die(std::string name, std::function<void()> body);

}  // namespace pelorin::desktop
