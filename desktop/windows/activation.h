// Handing activation back to the application that was active before a hidden
// or background launch, for about 3 s, unless the user clicks into the shell.
#pragma once

#include <sys/types.h>

#include <optional>

#include "desktop/framework/app.h"

namespace pelorin::desktop {

// Whether one of the shell's windows has the input focus.
bool app_is_active(framework::App& app);

// Process id of the application owning the active window, or none.
std::optional<pid_t> frontmost_application_pid();

// Remembers the active window now (the one to hand activation back to).
void remember_frontmost_window();

// Main thread: gives activation back when one of our windows has it and the user has not clicked.
void yield_activation(framework::App& app, pid_t pid);

// Calls yield_activation every 100 ms for 30 rounds from a thread of its own.
void start_yield_activation_thread(framework::App& app, pid_t pid);

}  // namespace pelorin::desktop
