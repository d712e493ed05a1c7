/*
 * Starts a detached thread running the body under the given name, and stops the process abnormally
 * if it fails to start.
 */
#include "desktop/detached_thread.h"

#include "common/files.h"
#include "common/log.h"
#include "common/thread.h"

namespace pelorin::desktop {

void spawn_detached_or_die(std::string name, std::function<void()> body) {
  // Any truthy error code returned means no thread started; its description ends up in the fatal
  // message.
  if (auto ec = thread::start_detached(std::move(name), 0, std::move(body))) {
    log::stop_abnormally("failed to spawn thread: " + files::describe(ec));
  }
}

}  // namespace pelorin::desktop
