#include "broker/broker_state.h"

#include <algorithm>

namespace pelorin::broker {

BrokerState& broker_state() {
  // Never destroyed: threads may still use it while the process ends.
  static BrokerState* state = new BrokerState;
  return *state;
}

std::shared_ptr<Pty> find_pty_by_id(const std::string& id) {
  BrokerState& state = broker_state();
  std::lock_guard lock(state.mutex);
  for (const auto& [key, pty] : state.ptys) {
    if (key == id) return pty;
  }
  return nullptr;
}

std::shared_ptr<Pty> find_pty(const json::OrderedJson& id) {
  if (!id.is_string()) return nullptr;
  return find_pty_by_id(id.get_ref<const std::string&>());
}

void register_pty(const std::shared_ptr<Pty>& pty) {
  BrokerState& state = broker_state();
  std::shared_ptr<Pty> replaced;  // released after the lock
  std::lock_guard lock(state.mutex);
  auto it = std::find_if(state.ptys.begin(), state.ptys.end(), [&](const auto& e) { return e.first == pty->id; });
  if (it != state.ptys.end()) {
    replaced = std::exchange(it->second, pty);
  } else {
    state.ptys.emplace_back(pty->id, pty);
  }
  state.pids[pty->pid] = pty;
}

void forget_pty(const std::shared_ptr<Pty>& pty) {
  BrokerState& state = broker_state();
  std::shared_ptr<Pty> removed;
  std::lock_guard lock(state.mutex);
  auto it = std::find_if(state.ptys.begin(), state.ptys.end(), [&](const auto& e) { return e.second == pty; });
  if (it != state.ptys.end()) {
    removed = std::move(it->second);
    state.ptys.erase(it);
  }
}

std::shared_ptr<Pty> take_pid(pid_t pid) {
  BrokerState& state = broker_state();
  std::lock_guard lock(state.mutex);
  auto it = state.pids.find(pid);
  if (it == state.pids.end()) return nullptr;
  auto pty = std::move(it->second);
  state.pids.erase(it);
  return pty;
}

std::vector<std::shared_ptr<Pty>> collect_ptys() {
  BrokerState& state = broker_state();
  std::vector<std::shared_ptr<Pty>> out;
  std::lock_guard lock(state.mutex);
  out.reserve(std::max<std::size_t>(4, state.ptys.size()));
  for (const auto& entry : state.ptys) out.push_back(entry.second);
  return out;
}

std::vector<std::shared_ptr<Pty>> live_ptys() {
  auto all = collect_ptys();
  std::erase_if(all, [](const std::shared_ptr<Pty>& pty) { return pty_exited(*pty); });
  return all;
}

json::OrderedJson pty_list_entries() {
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

void register_connection(std::uint64_t id, const Connection& connection) {
  BrokerState& state = broker_state();
  std::lock_guard lock(state.mutex);
  state.connections[id] = connection;
}

void unregister_connection(std::uint64_t id) {
  BrokerState& state = broker_state();
  Connection removed;
  std::lock_guard lock(state.mutex);
  auto it = state.connections.find(id);
  if (it == state.connections.end()) return;
  removed = std::move(it->second);
  state.connections.erase(it);
}

void broadcast(const json::OrderedJson& value) {
  Message message = make_message(json::dump(value));
  std::vector<Connection> targets;
  {
    BrokerState& state = broker_state();
    std::lock_guard lock(state.mutex);
    targets.reserve(state.connections.size());
    for (const auto& entry : state.connections) targets.push_back(entry.second);
  }
  for (const auto& connection : targets) enqueue_outgoing(connection, message);
}

}  // namespace pelorin::broker
