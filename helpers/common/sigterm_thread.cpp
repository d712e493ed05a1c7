#include "helpers/common/sigterm_thread.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>

#include "common/thread.h"

namespace pelorin::helpers {

std::error_code start_sigterm_thread(std::function<void()> on_term) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  if (int rc = pthread_sigmask(SIG_BLOCK, &set, nullptr); rc != 0) return {rc, std::system_category()};
  return thread::start_detached("pelorin-sigterm", 0, [set, on_term = std::move(on_term)] {
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      if (sig == SIGTERM) on_term();
    }
  });
}

}  // namespace pelorin::helpers
