// The broker's one way to end (a shutdown that hangs up the children and removes
// broker.json) and the sweep that drops ptys long after their exit.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace pelorin::broker {

struct Broker;

inline constexpr std::uint64_t kExitedPtyRetentionMs = 30 * 60 * 1000;

// Logs, tells every client "shutdown-begin" and starts a shutdown thread.
// Runs on the runtime thread; every call starts another shutdown.
void begin_shutdown(Broker& broker, const std::string& reason, std::chrono::milliseconds grace);

// True when an exited pty is old enough to be dropped (a future exit time counts as age 0).
bool sweep_due(bool exited, std::optional<std::uint64_t> exited_at, std::uint64_t now);

// Every 60 seconds (first pass at once) removes ptys whose child exited over 30 minutes ago.
boost::asio::awaitable<void> sweep_exited_task(Broker& broker);

}  // namespace pelorin::broker
