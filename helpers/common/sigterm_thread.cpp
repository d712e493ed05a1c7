/*
 * Blocks SIGTERM in the calling thread, then starts a detached thread that receives it with
 * sigwait and calls the callback once for each signal.
 */
#include "helpers/common/sigterm_thread.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>

#include "common/thread.h"

namespace pelorin::helpers {

namespace {

sigset_t sigterm_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  return set;
}

std::error_code change_mask(int how) {
  sigset_t set = sigterm_set();
  // pthread_sigmask returns its error number instead of setting errno, so the return value is
  // wrapped directly.
  if (int rc = pthread_sigmask(how, &set, nullptr); rc != 0) return {rc, std::system_category()};
  return {};
}

}  // namespace

std::error_code block_sigterm() { return change_mask(SIG_BLOCK); }

std::error_code unblock_sigterm() { return change_mask(SIG_UNBLOCK); }

std::error_code start_sigterm_thread(std::function<void()> on_term) {
  if (auto ec = block_sigterm()) return ec;
  return thread::start_detached("pelorin-sigterm", 0, [set = sigterm_set(), on_term = std::move(on_term)] {
    for (;;) {
      int sig = 0;
      // A failed sigwait is simply retried, since the thread loops for the life of the process.
      if (sigwait(&set, &sig) != 0) continue;
      if (sig == SIGTERM) on_term();
    }
  });
}

}  // namespace pelorin::helpers
