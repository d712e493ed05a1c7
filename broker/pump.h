// The pump thread of one pty: the only reader of its terminal master. It hands
// what it reads to the pty's output thread (pump_output.h), which feeds it to
// the screen model and the subscribers while the pump reads on; it writes
// queued input, and after the child is collected drains the last output
// briefly, waits for the output thread to send it, and finishes the pty.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "broker/pty.h"

namespace pelorin::broker {

struct Broker;

inline constexpr std::size_t kPumpThreadStack = 256 * 1024;

void pump_thread_main(Broker& broker, std::shared_ptr<Pty> pty, int wake_read);

}  // namespace pelorin::broker
