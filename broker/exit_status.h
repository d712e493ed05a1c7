// How a collected child ended, as the "exit" message reports it.
#pragma once

namespace pelorin::broker {

struct ChildExit {
  int code = 0;    // exit status when the child exited normally, else 0
  int signal = 0;  // the signal that ended it, else 0
};

// Decodes a raw wait status: a normal exit gives (status, 0), a signal (0, number),
// anything else (a stop report) (0, 0).
ChildExit decode_child_exit(int wait_status);

}  // namespace pelorin::broker
