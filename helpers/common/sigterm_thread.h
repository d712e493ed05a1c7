// SIGTERM read by a dedicated thread instead of a signal handler, so that the
// reaction may take locks, post to queues and write files.
//
// start_sigterm_thread blocks SIGTERM in the calling thread; threads started
// afterwards inherit the mask, so call it in main before any other thread
// (serial queues, audio backends) starts. Each SIGTERM then calls `on_term` on
// the thread "pelorin-sigterm", one call at a time.
//
// A program whose reaction needs things made during start-up calls
// block_sigterm first thing in main and starts the thread once they exist: a
// SIGTERM that comes in between waits, pending, for the thread.
#pragma once

#include <functional>
#include <system_error>

namespace pelorin::helpers {

std::error_code start_sigterm_thread(std::function<void()> on_term);

// Blocks SIGTERM in the calling thread (and the threads it starts later), or
// lets it act again; a SIGTERM pending when it is unblocked then ends the process.
std::error_code block_sigterm();
std::error_code unblock_sigterm();

}  // namespace pelorin::helpers
