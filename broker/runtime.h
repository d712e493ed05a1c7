// Process-wide pieces of the running broker that several parts share: the
// single-threaded runtime, its pool for blocking jobs, and the path of the
// broker's own executable that every pty child runs in helper mode.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <string>

namespace pelorin::broker {

// The runtime every connection, timer and signal watcher runs on (one thread).
boost::asio::io_context& runtime();

// Threads for jobs that may block (attach snapshots, resizes).
boost::asio::thread_pool& blocking_pool();

// Set once before the runtime starts; empty until then.
void set_own_executable(std::string path);
const std::string& own_executable();

}  // namespace pelorin::broker
