/*
 * Reduces a raw wait status to a code and a signal, reporting 0 for whichever is absent.
 */
#include "broker/exit_status.h"

#include "common/process.h"

namespace pelorin::broker {

ChildExit decode_child_exit(int wait_status) {
  auto status = process::decode_wait_status(wait_status);
  return ChildExit{status.code.value_or(0), status.signal.value_or(0)};
}

}  // namespace pelorin::broker
