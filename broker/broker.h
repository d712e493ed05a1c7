// The running broker as one object: its registry, the single-threaded runtime
// and the pool for blocking jobs, the child-exit watch, the path of its own
// executable (every pty child runs it in helper mode) and the state file that a
// shutdown removes. Passed by reference to everything that handles messages,
// ptys and exits, so that tests drive it in-process without starting a broker.
//
// The program makes one in run_server and never destroys it: pump, reaper and
// shutdown threads may still use it while the process ends by _exit.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "broker/broker_state.h"

namespace pelorin::broker {

// The epoll instance the reaper thread waits on (-1 until it starts) and the
// reap lock that serializes the collection of children.
struct ChildExitWatch {
  std::atomic<int> epoll_fd{-1};
  std::mutex reap_mutex;
};

struct Broker {
  explicit Broker(std::string own_executable_path, std::filesystem::path state_file_path = {})
      : own_executable(std::move(own_executable_path)), state_file(std::move(state_file_path)) {}
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  BrokerState state;
  boost::asio::io_context runtime{1};        // connections, timers, signal watchers (one thread)
  boost::asio::thread_pool blocking_pool{4};  // jobs that may block: attach snapshots, resizes
  ChildExitWatch exits;
  std::atomic<std::uint64_t> next_connection_id{1};
  const std::string own_executable;
  const std::filesystem::path state_file;
};

}  // namespace pelorin::broker
