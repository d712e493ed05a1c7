/*
 * Performs the per-pty work behind attach, resize and kill. The attach and resize jobs take
 * screen_mutex first and nest state_mutex and master_mutex inside it, following the documented
 * lock order. The kill follow-up is a coroutine on the broker runtime that holds a shared_ptr, so
 * the pty outlives its four-second wait.
 */
#include "broker/pty_jobs.h"

#include <signal.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>

#include "broker/log_line.h"
#include "broker/broker.h"
#include "broker/pty_device.h"

namespace pelorin::broker {

namespace asio = boost::asio;

constexpr auto kKillFollowupDelay = std::chrono::seconds(4);

void attach_snapshot_job(Pty& pty, std::uint64_t connection_id, const Connection& connection) {
  std::lock_guard screen_lock(pty.screen_mutex);
  pty.subscribers[connection_id] = connection;
  std::string text;
  try {
    screen::settle_screen(pty.screen);  // so that the size cap may leave out old history
    text = screen::snapshot_screen(pty.screen);
  } catch (...) {
    text.clear();
  }
  bool exited;
  {
    std::lock_guard state_lock(pty.state_mutex);
    exited = pty.status.exited;
  }
  json::OrderedJson message;
  message["t"] = "snapshot";
  message["id"] = pty.id;
  message["data"] = std::move(text);
  message["cols"] = pty.screen.cols();
  message["rows"] = pty.screen.rows();
  message["exit"] = exited;
  send_to_connection(connection, message);
}

void resize_job(Pty& pty, std::uint64_t cols, std::uint64_t rows) {
  std::lock_guard screen_lock(pty.screen_mutex);
  {
    std::lock_guard state_lock(pty.state_mutex);
    if (pty.status.exited) return;
  }
  // Compared against the screen model under its own lock, so a resize to the current size touches
  // neither the terminal nor the screen.
  if (cols == pty.screen.cols() && rows == pty.screen.rows()) return;
  {
    std::lock_guard master_lock(pty.master_mutex);
    if (pty.master >= 0) (void)set_window_size(pty.master, cols, rows);
  }
  try {
    screen::resize_screen(pty.screen, cols, rows);
  } catch (...) {
    log_line("screen error " + pty.id + " on resize; screen reset");
    // A blank screen of the new size keeps the model matching the terminal size set above, at the
    // cost of its contents.
    pty.screen = screen::new_screen(cols, rows);
  }
  std::lock_guard state_lock(pty.state_mutex);
  pty.status.cols = cols;
  pty.status.rows = rows;
}

void signal_child(Pty& pty, int signal) {
  if (!pty.child_exited.load(std::memory_order_acquire)) ::kill(pty.pid, signal);
}

asio::awaitable<void> kill_followup_task(Broker& broker, std::shared_ptr<Pty> pty) {
  asio::steady_timer timer(broker.runtime, kKillFollowupDelay);
  boost::system::error_code ignored;
  // Any error from the wait, such as cancellation, is discarded, so the exit check still runs
  // afterwards.
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  if (!pty_exited(*pty)) signal_child(*pty, SIGKILL);
}

void spawn_kill_followup(Broker& broker, const std::shared_ptr<Pty>& pty) {
  asio::co_spawn(broker.runtime, kill_followup_task(broker, pty), asio::detached);
}

}  // namespace pelorin::broker
