// The broker's registry: ptys in order of first spawn, children by pid, and
// open connections. One mutex guards all three; it is never held together with a
// pty lock, nor while a message is queued.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "broker/outgoing.h"
#include "broker/pty.h"

namespace pelorin::broker {

struct BrokerState {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::shared_ptr<Pty>>> ptys;  // insertion order
  std::unordered_map<pid_t, std::shared_ptr<Pty>> pids;
  std::map<std::uint64_t, Connection> connections;

  // The registered pty with this id when `id` is a string.
  std::shared_ptr<Pty> find_pty(const json::OrderedJson& id);
  std::shared_ptr<Pty> find_pty_by_id(const std::string& id);

  // Registers a pty, replacing an entry of the same id in place, and its child's pid.
  void register_pty(const std::shared_ptr<Pty>& pty);

  // Removes the registry entry of `pty`'s id when it is still this very pty.
  void forget_pty(const std::shared_ptr<Pty>& pty);

  // Removes and returns the pty of a collected child; nullptr when unknown.
  std::shared_ptr<Pty> take_pid(pid_t pid);

  // Every registered pty, in registry order.
  std::vector<std::shared_ptr<Pty>> collect_ptys();

  // Registered ptys not yet marked exited.
  std::vector<std::shared_ptr<Pty>> live_ptys();

  // The "ptys" array of "hello" and "list".
  json::OrderedJson pty_list_entries();

  void register_connection(std::uint64_t id, const Connection& connection);
  void unregister_connection(std::uint64_t id);

  // Serializes once and queues for every registered connection.
  void broadcast(const json::OrderedJson& value);
};

}  // namespace pelorin::broker
