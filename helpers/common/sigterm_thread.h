// SIGTERM read by a dedicated thread instead of a signal handler, so that the
// reaction may take locks, post to queues and write files.
//
// start_sigterm_thread blocks SIGTERM in the calling thread; threads started
// afterwards inherit the mask, so call it in main before any other thread
// (serial queues, audio backends) starts. Each SIGTERM then calls `on_term` on
// the thread "pelorin-sigterm", one call at a time.
#pragma once

#include <functional>
#include <system_error>

namespace pelorin::helpers {

std::error_code start_sigterm_thread(std::function<void()> on_term);

}  // namespace pelorin::helpers
