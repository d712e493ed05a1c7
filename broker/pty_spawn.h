// Carrying out "spawn": a new pty running the requested program through the
// broker's own executable in helper mode.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "broker/pty.h"
#include "common/json.h"

namespace pelorin::broker {

struct Broker;

// Runs on the runtime thread and blocks it for its duration. The error is the
// text of the "error" reply.
std::expected<std::shared_ptr<Pty>, std::string> spawn_pty(Broker& broker, const json::OrderedJson& request);

}  // namespace pelorin::broker
