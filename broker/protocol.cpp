/*
 * Dispatches each client message by its "t" field to the broker's pty operations and sends replies
 * through the connection's outgoing queue. handle_message runs on the runtime thread. The attach
 * snapshot and resize may block, so run_blocking moves them to the blocking pool, and the
 * coroutine resumes on its own executor once they finish. The caller's attached set is updated
 * here. Messages without a string type, or with an unknown type, get no reply.
 */
#include "broker/protocol.h"

#include <unistd.h>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <string_view>

#include "broker/broker.h"
#include "broker/log_line.h"
#include "broker/protocol_values.h"
#include "broker/pty_jobs.h"
#include "broker/pty_spawn.h"
#include "broker/shutdown.h"
#include "broker/version.h"
#include "common/log.h"

namespace pelorin::broker {
namespace {

namespace asio = boost::asio;
using OrderedJson = json::OrderedJson;

constexpr auto kRequestedShutdownGrace = std::chrono::milliseconds(500);

// Runs `job` on the blocking pool; the caller resumes on its own executor (the
// runtime thread) once the job is done. The job is taken by reference and must
// be a named object of the caller: g++ 12 may destroy a temporary that has a
// destructor twice when it appears in a co_await expression.
template <class Job>
auto run_blocking(Broker& broker, Job& job) {
  // async_initiate makes the posted job awaitable: the handler is the coroutine's continuation,
  // and it is posted back to its associated executor (falling back to the runtime's) rather than
  // called on the pool thread.
  return asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [&broker, &job](auto handler) {
        asio::post(broker.blocking_pool, [&broker, &job, handler = std::move(handler)]() mutable {
          job();
          auto executor = asio::get_associated_executor(handler, broker.runtime.get_executor());
          asio::post(executor, std::move(handler));
        });
      },
      asio::use_awaitable);
}

OrderedJson hello_reply(BrokerState& state) {
  OrderedJson reply;
  reply["t"] = "hello";
  reply["version"] = kProtocolVersion;
  // getpid gives the broker's own process id, not that of any pty.
  reply["pid"] = ::getpid();
  reply["impl"] = kImplementationTag;
  reply["ptys"] = state.pty_list_entries();
  return reply;
}

OrderedJson with_type(const char* type) {
  OrderedJson reply;
  reply["t"] = type;
  return reply;
}

void handle_spawn(Broker& broker, const Connection& connection, const OrderedJson& message) {
  auto spawned = spawn_pty(broker, message);
  if (spawned) {
    OrderedJson reply = with_type("spawned");
    reply["id"] = (*spawned)->id;
    reply["pid"] = (*spawned)->pid;
    send_to_connection(connection, finish_reply(message, std::move(reply)));
    return;
  }
  OrderedJson reply = with_type("error");
  reply["error"] = spawned.error();
  // The request's id, when present, is copied into the error reply so the client can match it to
  // its spawn.
  if (const OrderedJson* id = json::member(message, "id")) reply["id"] = *id;
  send_to_connection(connection, finish_reply(message, std::move(reply)));
}

void handle_input(Pty& pty, const std::string& data) {
  {
    std::lock_guard lock(pty.state_mutex);
    // Input to an exited pty is dropped silently, and the input time is recorded under the same
    // lock as the exit check.
    if (pty.status.exited) return;
    pty.status.last_input_at = log::now_millis();
  }
  {
    std::lock_guard lock(pty.input_mutex);
    std::size_t queued = pty.input.size();
    // When the bytes already waiting plus the new data would exceed kInputQueueLimit, the whole
    // message is logged and dropped, never partly appended.
    if (queued + data.size() > kInputQueueLimit) {
      log_line("input dropped " + pty.id + ": " + std::to_string(queued) + " bytes waiting");
      return;
    }
    pty.input.append(data);
  }
  // The pump is woken only after the input lock is released.
  wake_pump(pty);
}

}  // namespace

asio::awaitable<void> handle_message(Broker& broker, std::uint64_t connection_id, const Connection& connection,
                                     std::set<std::string>& attached, const OrderedJson& message) {
  auto type = json::get_string(message, "t");
  const OrderedJson* id = json::member(message, "id");
  // The pty is looked up from any non-falsy id before the type is checked. An unknown id leaves
  // null, which each branch tests.
  std::shared_ptr<Pty> pty = json::is_falsy(id) ? nullptr : broker.state.find_pty(*id);
  if (!type) co_return;

  if (*type == "hello") {
    send_to_connection(connection, hello_reply(broker.state));
  } else if (*type == "list") {
    OrderedJson reply = with_type("list");
    reply["ptys"] = broker.state.pty_list_entries();
    send_to_connection(connection, finish_reply(message, std::move(reply)));
  } else if (*type == "spawn") {
    handle_spawn(broker, connection, message);
  } else if (*type == "attach") {
    if (!pty) {
      OrderedJson reply = with_type("error");
      reply["error"] = "no such pty";
      if (id) reply["id"] = *id;
      send_to_connection(connection, reply);
      co_return;
    }
    // Named because run_blocking takes the job by reference; its by-reference captures stay valid
    // since the coroutine frame lives until the job is done.
    auto job = [&] { attach_snapshot_job(*pty, connection_id, connection); };
    co_await run_blocking(broker, job);
    // The id is recorded only after the snapshot job has completed.
    attached.insert(pty->id);
  } else if (*type == "detach") {
    if (pty) {
      std::lock_guard lock(pty->screen_mutex);
      pty->subscribers.erase(connection_id);
    }
    // The id is removed from attached even when no pty matched, so the set is cleared for a pty
    // that is already gone.
    if (id && id->is_string()) attached.erase(id->get<std::string>());
  } else if (*type == "input") {
    auto data = json::get_string(message, "d");
    if (pty && data) handle_input(*pty, *data);
  } else if (*type == "resize") {
    auto size = requested_resize(message);
    if (pty && size && !pty_exited(*pty)) {
      auto job = [&] { resize_job(*pty, size->cols, size->rows); };
      co_await run_blocking(broker, job);
    }
  } else if (*type == "kill") {
    if (pty && !pty_exited(*pty)) {
      // choose_kill_signal may yield no signal; the follow-up is scheduled anyway, and "ok" is
      // sent even when no live pty matched.
      if (auto signal = choose_kill_signal(json::member(message, "signal"))) signal_child(*pty, *signal);
      spawn_kill_followup(broker, pty);
    }
    send_to_connection(connection, finish_reply(message, with_type("ok")));
  } else if (*type == "forget") {
    // Only an exited pty is forgotten; the reply is "ok" either way.
    if (pty && pty_exited(*pty)) broker.state.forget_pty(pty);
    send_to_connection(connection, finish_reply(message, with_type("ok")));
  } else if (*type == "shutdown") {
    // No reply is sent; shutdown starts with a 500 ms grace period.
    begin_shutdown(broker, "requested", kRequestedShutdownGrace);
  }
}

}  // namespace pelorin::broker
