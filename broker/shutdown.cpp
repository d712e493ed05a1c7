/*
 * Ends the broker in two steps. begin_shutdown runs on the runtime thread: it logs, broadcasts a
 * shutdown-begin notice and hands off to a detached thread. That thread hangs up the live children
 * and waits out the grace, in an order set by the reason, then removes the state file and exits.
 * sweep_exited_task runs apart from this and, every period, forgets the ptys that exited long
 * enough ago.
 */
#include "broker/shutdown.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdlib>
#include <thread>
#include <vector>

#include "broker/broker.h"
#include "broker/log_line.h"
#include "broker/pty_jobs.h"
#include "broker/state_file.h"
#include "common/log.h"

namespace pelorin::broker {
namespace {

namespace asio = boost::asio;

constexpr auto kSweepPeriod = std::chrono::seconds(60);

void sleep_for(std::chrono::milliseconds duration) {
  // Splits the milliseconds into seconds and nanoseconds; for example, 1500 ms gives 1 s and
  // 500,000,000 ns. On EINTR, nanosleep writes the remainder back into left, so the loop resumes
  // with only the time still owed.
  timespec left{static_cast<time_t>(duration.count() / 1000), static_cast<long>(duration.count() % 1000) * 1'000'000};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void hang_up_live_children(BrokerState& state) {
  for (const auto& pty : state.live_ptys()) signal_child(*pty, SIGHUP);
}

[[noreturn]] void shutdown_thread_main(Broker& broker, std::string reason, std::chrono::milliseconds grace) {
  // A requested shutdown hangs up the children first and then waits the grace; a signal waits
  // first and then hangs up.
  if (reason == "requested") {
    hang_up_live_children(broker.state);
    sleep_for(grace);
  } else {
    sleep_for(grace);
    hang_up_live_children(broker.state);
  }
  remove_state_file_if_ours(broker.state_file);
  // No destructors, no flushing: sockets and terminals close with the process.
  ::_exit(0);
}

}  // namespace

void begin_shutdown(Broker& broker, const std::string& reason, std::chrono::milliseconds grace) {
  log_line(reason == "requested" ? std::string("shutdown requested") : "signal " + reason);
  json::OrderedJson notice;
  notice["t"] = "shutdown-begin";
  notice["reason"] = reason;
  broker.state.broadcast(notice);
  try {
    std::thread(shutdown_thread_main, std::ref(broker), reason, grace).detach();
  } catch (const std::exception& e) {
    stop_abnormally("shutdown", std::string("failed to spawn thread: ") + e.what());
  }
}

bool sweep_due(bool exited, std::optional<std::uint64_t> exited_at, std::uint64_t now) {
  if (!exited || !exited_at) return false;
  // The age is 0 when the exit time is later than now. With 1,800,000 ms of retention, an age of
  // exactly that is not yet due, and 1,800,001 is.
  std::uint64_t age = now > *exited_at ? now - *exited_at : 0;
  return age > kExitedPtyRetentionMs;
}

asio::awaitable<void> sweep_exited_task(Broker& broker) {
  asio::steady_timer timer(broker.runtime);
  // Starting from now makes the first pass run immediately.
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    timer.expires_at(next);
    co_await timer.async_wait(asio::use_awaitable);
    next += kSweepPeriod;  // a late tick is not skipped
    std::uint64_t now = log::now_millis();
    std::vector<std::shared_ptr<Pty>> due;
    // Each pty's status is read under its own mutex; the removals happen after the loop, outside
    // any pty lock.
    for (const auto& pty : broker.state.collect_ptys()) {
      std::lock_guard lock(pty->state_mutex);
      if (sweep_due(pty->status.exited, pty->status.exited_at, now)) due.push_back(pty);
    }
    for (const auto& pty : due) broker.state.forget_pty(pty);
  }
}

}  // namespace pelorin::broker
