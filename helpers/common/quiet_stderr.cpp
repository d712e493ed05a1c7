/*
 * Points standard error at the null device, and leaves it unchanged when /dev/null cannot be
 * opened.
 */
#include "helpers/common/quiet_stderr.h"

#include <fcntl.h>
#include <unistd.h>

namespace pelorin::helpers {

void quiet_stderr() {
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;
  // open returns the lowest free descriptor, so getting 2 back means standard error was closed and
  // now already refers to the null device.
  if (null != STDERR_FILENO) {
    dup2(null, STDERR_FILENO);
    close(null);
  }
}

}  // namespace pelorin::helpers
