// The dispatcher of client messages (protocol version 2).
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "broker/outgoing.h"
#include "common/json.h"

namespace pelorin::broker {

struct Broker;

// Handles one decoded client message completely (waiting for attach and resize
// jobs) on the runtime thread. Never fails towards the caller and never closes
// the connection; unknown or malformed messages are ignored.
boost::asio::awaitable<void> handle_message(Broker& broker, std::uint64_t connection_id, const Connection& connection,
                                            std::set<std::string>& attached, const json::OrderedJson& message);

}  // namespace pelorin::broker
