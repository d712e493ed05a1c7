// The broker service: start-up sequence and the accept loop.
#pragma once

#include <string>

namespace pelorin::broker {

// Runs the service on the runtime; returns only with the exit status of a fatal
// start-up error (the process otherwise ends through a shutdown). Pty children
// run `own_executable` in helper mode.
int run_server(std::string own_executable);

}  // namespace pelorin::broker
