/*
 * Ends helper processes through _exit after writing a JSON result to a file or to standard output,
 * or later from a detached watchdog thread.
 */
#include "helpers/common/exit.h"

#include <unistd.h>

#include <thread>

#include "common/thread.h"
#include "helpers/common/output.h"

namespace pelorin::helpers {

void exit_now(int status) { ::_exit(status); }

void finish(const std::optional<std::filesystem::path>& out, const json::Json& result) {
  // The write error is discarded, so the exit status is 0 whether or not the file was written.
  if (out) (void)write_json_file(*out, result);
  exit_now(0);
}

void finish_line(const json::Json& result, int status) {
  (void)write_json_line(result);
  exit_now(status);
}

void arm_watchdog(std::chrono::milliseconds after, int status) {
  auto ec = thread::start_detached("watchdog", 0, [after, status] {
    std::this_thread::sleep_for(after);
    exit_now(status);
  });
  // If the watchdog thread cannot start, the process ends at once with the watchdog status.
  if (ec) exit_now(status);
}

}  // namespace pelorin::helpers
