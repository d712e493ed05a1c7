/*
 * Starts the broker and runs it on this thread: it ignores SIGPIPE, resolves the port and state
 * directory, creates the Broker and the access token, starts the reaper, listens on IPv4 loopback,
 * and publishes pid, port and token in the state file. Only then are the exited-pty sweep, the
 * signal watch and the accept loop spawned on the event loop, which run_server then runs. Every
 * accepted socket gets its own detached serve_connection coroutine, and all of them share one
 * token. A start-up failure is logged and returned as status 1 through fatal; a failure to make
 * the token or set up signals goes to stop_abnormally instead.
 */
#include "broker/server.h"

#include <signal.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>

#include "broker/broker.h"
#include "broker/connection.h"
#include "broker/log_line.h"
#include "broker/port.h"
#include "broker/reaper.h"
#include "broker/shutdown.h"
#include "broker/state_file.h"
#include "broker/version.h"
#include "common/files.h"
#include "common/log.h"
#include "common/process.h"
#include "common/tcp_listen.h"

namespace pelorin::broker {
namespace {

namespace asio = boost::asio;
using Tcp = asio::ip::tcp;

// Pause after accept fails for lack of descriptors, so the loop does not spin.
constexpr auto kDescriptorShortagePause = std::chrono::milliseconds(100);

// The value is copied at once; nullopt means the variable is unset, which differs from set but
// empty.
std::optional<std::string> environment_value(const char* name) {
  const char* value = ::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// Logs the error and gives the exit status that run_server returns for a start-up failure.
int fatal(const std::error_code& ec) {
  log_line("fatal " + files::describe(ec));
  return 1;
}

bool is_descriptor_shortage(const boost::system::error_code& ec) {
  // Accept errors carry errno values; compared by value, which avoids the error
  // category's virtual comparison.
  if (ec.category() != asio::error::get_system_category()) return false;
  int value = ec.value();
  // These errno values mean descriptors, buffers or memory are short for the moment, so a retry
  // after a pause can succeed.
  return value == EMFILE || value == ENFILE || value == ENOBUFS || value == ENOMEM;
}

asio::awaitable<void> accept_loop(Broker& broker, Tcp::acceptor& acceptor, std::shared_ptr<const std::string> token) {
  // One timer is reused for every pause and lives as long as the loop.
  asio::steady_timer pause(broker.runtime);
  for (;;) {
    boost::system::error_code ec;
    Tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (is_descriptor_shortage(ec)) {
        pause.expires_after(kDescriptorShortagePause);
        // The wait's own error overwrites ec and is ignored; the loop goes on either way.
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
      // Any other accept error is retried at once, without a pause.
      continue;
    }
    // Each connection runs detached on the acceptor's executor, so the loop returns to accept
    // straight away; every connection holds the same shared token string.
    asio::co_spawn(acceptor.get_executor(), serve_connection(broker, std::move(socket), token), asio::detached);
  }
}

void watch_signals(Broker& broker, asio::signal_set& signals) {
  // The handler re-arms itself by calling watch_signals again, so every delivered signal is seen;
  // only a wait that ends with an error stops the watching.
  signals.async_wait([&broker, &signals](boost::system::error_code ec, int number) {
    if (ec) return;
    // Both signals start a shutdown with a 50 ms grace; a repeated signal starts another one.
    if (number == SIGTERM) begin_shutdown(broker, "SIGTERM", std::chrono::milliseconds(50));
    if (number == SIGINT) begin_shutdown(broker, "SIGINT", std::chrono::milliseconds(50));
    // SIGHUP: the broker does not end on a hang-up.
    watch_signals(broker, signals);
  });
}

}  // namespace

int run_server(std::string own_executable) {
  // A write to a pipe or socket whose reader has gone must fail, not end the broker.
  process::ignore_sigpipe();

  std::uint16_t requested_port = parse_port(environment_value("LH_BROKER_PORT"));
  auto directory = resolve_state_directory(environment_value("LH_HOME"), environment_value("HOME"));
  create_state_directory(directory);
  auto state_path = state_file_path(directory);
  // Never destroyed: see broker.h.
  Broker& broker = *new Broker(std::move(own_executable), state_path);
  asio::io_context& io = broker.runtime;

  auto token_text = make_access_token();
  if (!token_text) stop_abnormally("random", files::describe(token_text.error()));
  auto token = std::make_shared<const std::string>(std::move(*token_text));

  // The reaper starts before the listener exists, so it is running before any connection can be
  // served.
  if (auto ec = start_reaper(broker)) return fatal(ec);

  // Non-blocking: the accept loop runs on the event loop.
  auto listener = tcp::listen_loopback(tcp::Loopback::ipv4, requested_port, tcp::Blocking::non_blocking);
  if (!listener) return fatal(listener.error());
  // If the bound port cannot be read, the requested port is published instead.
  std::uint16_t port = tcp::bound_port(*listener).value_or(requested_port);
  Tcp::acceptor acceptor(io);
  boost::system::error_code assign_error;
  acceptor.assign(Tcp::v4(), *listener, assign_error);
  // The boost error is turned into a system-category std::error_code so that fatal can describe
  // it.
  if (assign_error) return fatal(std::error_code(assign_error.value(), std::system_category()));

  // The state file is written only after the socket is listening, so the port it names already
  // takes connections.
  if (auto ec = write_state_file(state_path, ::getpid(), port, *token)) return fatal(ec);
  log_line("broker v" + std::to_string(kProtocolVersion) + " (" + kImplementationTag + ") listening on 127.0.0.1:" +
           std::to_string(port) + " pid " + std::to_string(::getpid()));

  asio::co_spawn(io, sweep_exited_task(broker), asio::detached);

  asio::signal_set signals(io);
  // SIGHUP is added too, so the set takes it and its default action of ending the process does not
  // apply.
  for (int number : {SIGTERM, SIGINT, SIGHUP}) {
    boost::system::error_code ec;
    signals.add(number, ec);
    if (ec) stop_abnormally("signal", ec.message());
  }
  watch_signals(broker, signals);

  asio::co_spawn(io, accept_loop(broker, acceptor, token), asio::detached);
  // Runs until a shutdown thread calls _exit; return 0 is reached only if the loop runs out of
  // work.
  io.run();
  return 0;
}

}  // namespace pelorin::broker
