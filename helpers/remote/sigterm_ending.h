// SIGTERM in every mode of the helper: the input it holds is given back (keys
// and buttons still pressed are released, temporary key bindings undone)
// before the process ends, so a kill for a time-out leaves the desktop as
// it was.
#pragma once

#include <functional>

namespace pelorin::remote {

// Starts the SIGTERM thread; call first in main, before any other thread.
// A SIGTERM then runs the release set last (if any) and ends the process with
// `status`.
void end_on_sigterm(int status);

// What a SIGTERM gives back before the end; runs on the SIGTERM thread and
// may end the process itself.
void set_sigterm_release(std::function<void()> release);

}  // namespace pelorin::remote
