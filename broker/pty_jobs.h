// Work on a running pty outside its pump: the attach snapshot and resize jobs
// (run on the blocking pool) and the SIGKILL follow-up of "kill".
#pragma once

#include <cstdint>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "broker/outgoing.h"
#include "broker/pty.h"

namespace pelorin::broker {

struct Broker;

// Subscribes the connection and queues its "snapshot" in one critical section of
// the screen lock, so that it receives exactly the output that follows.
void attach_snapshot_job(Pty& pty, std::uint64_t connection_id, const Connection& connection);

// Applies a new size to the terminal and the screen model unless the pty has
// exited or already has that size.
void resize_job(Pty& pty, std::uint64_t cols, std::uint64_t rows);

// Four seconds after "kill": SIGKILL when the child is still running.
boost::asio::awaitable<void> kill_followup_task(Broker& broker, std::shared_ptr<Pty> pty);

// Starts kill_followup_task on the runtime without waiting for it.
void spawn_kill_followup(Broker& broker, const std::shared_ptr<Pty>& pty);

// Sends `signal` to the child unless the reaper has already collected it.
void signal_child(Pty& pty, int signal);

}  // namespace pelorin::broker
