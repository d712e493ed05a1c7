#include "helpers/remote/sigterm_ending.h"

#include <mutex>

#include "helpers/common/exit.h"
#include "helpers/common/sigterm_thread.h"

namespace pelorin::remote {
namespace {

std::mutex g_mu;
std::function<void()> g_release;  // guarded by g_mu

}  // namespace

void end_on_sigterm(int status) {
  (void)helpers::start_sigterm_thread([status] {
    std::function<void()> release;
    {
      std::lock_guard lock(g_mu);
      release = g_release;
    }
    if (release) release();
    helpers::exit_now(status);
  });
}

void set_sigterm_release(std::function<void()> release) {
  std::lock_guard lock(g_mu);
  g_release = std::move(release);
}

}  // namespace pelorin::remote
