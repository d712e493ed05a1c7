/*
 * Implements the registry's lookups and updates, each holding the one registry mutex only while it
 * reads or changes the containers. Ptys sit in a vector in spawn order and are found by a linear
 * scan of ids. The pid map is filled on registration and emptied only by take_pid when a child is
 * collected. Methods that hand out ptys copy the shared pointers out under the lock, so callers
 * can lock a pty afterwards without holding the registry mutex.
 */
#include "broker/broker_state.h"

#include <algorithm>

namespace pelorin::broker {

std::shared_ptr<Pty> BrokerState::find_pty_by_id(const std::string& id) {
  std::lock_guard lock(mutex);
  for (const auto& [key, pty] : ptys) {
    if (key == id) return pty;
  }
  return nullptr;
}

std::shared_ptr<Pty> BrokerState::find_pty(const json::OrderedJson& id) {
  if (!id.is_string()) return nullptr;
  return find_pty_by_id(id.get_ref<const std::string&>());
}

void BrokerState::register_pty(const std::shared_ptr<Pty>& pty) {
  // Declared before the lock so that a displaced pty is destroyed only after the mutex is
  // released.
  std::shared_ptr<Pty> replaced;  // released after the lock
  std::lock_guard lock(mutex);
  auto it = std::find_if(ptys.begin(), ptys.end(), [&](const auto& e) { return e.first == pty->id; });
  if (it != ptys.end()) {
    // The old entry keeps its place in spawn order; only its pointer is swapped.
    replaced = std::exchange(it->second, pty);
  } else {
    ptys.emplace_back(pty->id, pty);
  }
  pids[pty->pid] = pty;
}

void BrokerState::forget_pty(const std::shared_ptr<Pty>& pty) {
  std::shared_ptr<Pty> removed;
  std::lock_guard lock(mutex);
  // Matched by pointer, not by id: if a newer pty has been registered under the same id, it is
  // left in place and nothing is removed.
  auto it = std::find_if(ptys.begin(), ptys.end(), [&](const auto& e) { return e.second == pty; });
  if (it != ptys.end()) {
    removed = std::move(it->second);
    ptys.erase(it);
  }
}

std::shared_ptr<Pty> BrokerState::take_pid(pid_t pid) {
  std::lock_guard lock(mutex);
  auto it = pids.find(pid);
  if (it == pids.end()) return nullptr;
  auto pty = std::move(it->second);
  pids.erase(it);
  return pty;
}

std::vector<std::shared_ptr<Pty>> BrokerState::collect_ptys() {
  std::vector<std::shared_ptr<Pty>> out;
  std::lock_guard lock(mutex);
  out.reserve(std::max<std::size_t>(4, ptys.size()));
  for (const auto& entry : ptys) out.push_back(entry.second);
  return out;
}

std::vector<std::shared_ptr<Pty>> BrokerState::live_ptys() {
  auto all = collect_ptys();
  // Runs after collect_ptys has released the registry mutex, so pty_exited is never evaluated
  // under it.
  std::erase_if(all, [](const std::shared_ptr<Pty>& pty) { return pty_exited(*pty); });
  return all;
}

json::OrderedJson BrokerState::pty_list_entries() {
  json::OrderedJson list = json::OrderedJson::array();
  for (const auto& pty : collect_ptys()) {
    json::OrderedJson entry;
    entry["id"] = pty->id;
    entry["pid"] = pty->pid;
    entry["file"] = pty->file;
    entry["args"] = pty->args;
    if (pty->cwd_value) entry["cwd"] = *pty->cwd_value;
    entry["meta"] = pty->meta;
    entry["startedAt"] = pty->started_at;
    // Only the status below is read under the pty's own lock, and the registry mutex is not held
    // at this point.
    std::lock_guard lock(pty->state_mutex);
    const PtyStatus& s = pty->status;
    entry["exited"] = s.exited;
    entry["exitCode"] = s.exit_code ? json::OrderedJson(*s.exit_code) : json::OrderedJson(nullptr);
    entry["exitedAt"] = s.exited_at ? json::OrderedJson(*s.exited_at) : json::OrderedJson(nullptr);
    entry["cols"] = s.cols;
    entry["rows"] = s.rows;
    entry["lastOutputAt"] = s.last_output_at;
    entry["lastInputAt"] = s.last_input_at;
    list.push_back(std::move(entry));
  }
  return list;
}

void BrokerState::register_connection(std::uint64_t id, const Connection& connection) {
  std::lock_guard lock(mutex);
  connections[id] = connection;
}

void BrokerState::unregister_connection(std::uint64_t id) {
  Connection removed;
  std::lock_guard lock(mutex);
  auto it = connections.find(id);
  if (it == connections.end()) return;
  removed = std::move(it->second);
  connections.erase(it);
}

void BrokerState::broadcast(const json::OrderedJson& value) {
  Message message = make_message(json::dump(value));
  std::vector<Connection> targets;
  {
      std::lock_guard lock(mutex);
    targets.reserve(connections.size());
    for (const auto& entry : connections) targets.push_back(entry.second);
  }
  // Queued outside the registry mutex, on a copy of the targets taken under it.
  for (const auto& connection : targets) enqueue_outgoing(connection, message);
}

}  // namespace pelorin::broker
