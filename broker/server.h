// The broker service: start-up sequence and the accept loop.
#pragma once

namespace pelorin::broker {

// Runs the service on the runtime; returns only with the exit status of a fatal
// start-up error (the process otherwise ends through a shutdown).
int run_server();

}  // namespace pelorin::broker
