#include "broker/connection.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <chrono>
#include <exception>
#include <set>

#include "broker/broker.h"
#include "broker/handshake.h"
#include "broker/log_line.h"
#include "broker/outgoing.h"
#include "broker/protocol.h"
#include "broker/read_buffer.h"
#include "common/json.h"
#include "common/utf8.h"

namespace pelorin::broker {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;

constexpr auto handshake_time_limit = std::chrono::seconds(5);

// Everything of one connection that its reader, its writer and the wake-ups
// posted from other threads share. Touched only on the runtime thread.
struct Session {
  Session(asio::io_context& runtime, asio::ip::tcp::socket socket)
      : ws(GatedSocket(std::move(socket))), writer_timer(runtime), handshake_timer(runtime) {}

  void close_socket() {
    boost::system::error_code ignored;
    ws.next_layer().socket().close(ignored);
  }

  WebSocket ws;
  asio::steady_timer writer_timer;
  asio::steady_timer handshake_timer;
  bool handshake_done = false;
  bool writer_stopped = false;
  bool close_signalled = false;
};

asio::awaitable<void> connection_writer_task(std::shared_ptr<Session> session,
                                             std::shared_ptr<OutgoingChannel> channel) {
  boost::system::error_code ec;
  for (;;) {
    auto batch = take_outgoing(*channel);
    if (session->writer_stopped) co_return;
    if (batch.empty()) {
      session->writer_timer.expires_at(asio::steady_timer::time_point::max());
      co_await session->writer_timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (session->writer_stopped) co_return;
      continue;
    }
    for (const Message& message : batch) {
      co_await session->ws.async_write(asio::buffer(*message), asio::redirect_error(asio::use_awaitable, ec));
      if (ec || session->writer_stopped) {
        close_outgoing(*channel);
        co_return;
      }
      mark_written(*channel, message->size());
    }
  }
}

void remove_subscriptions(BrokerState& state, std::uint64_t connection_id, const std::set<std::string>& attached) {
  for (const auto& id : attached) {
    auto pty = state.find_pty_by_id(id);
    if (!pty) continue;
    std::lock_guard lock(pty->screen_mutex);
    pty->subscribers.erase(connection_id);
  }
}

}  // namespace

asio::awaitable<void> serve_connection(Broker& broker, asio::ip::tcp::socket socket,
                                       std::shared_ptr<const std::string> token) {
  boost::system::error_code ignored;
  socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  auto session = std::make_shared<Session>(broker.runtime, std::move(socket));

  session->handshake_timer.expires_after(handshake_time_limit);
  session->handshake_timer.async_wait([session](boost::system::error_code ec) {
    if (!ec && !session->handshake_done) session->close_socket();
  });
  bool accepted = co_await accept_websocket(session->ws, *token);
  session->handshake_done = true;
  session->handshake_timer.cancel();
  if (!accepted) {
    session->close_socket();
    co_return;
  }

  auto channel = std::make_shared<OutgoingChannel>();
  std::weak_ptr<Session> weak = session;
  asio::io_context& runtime = broker.runtime;
  channel->wake_writer = [&runtime, weak] {
    asio::post(runtime, [weak] {
      if (auto s = weak.lock()) s->writer_timer.cancel();
    });
  };
  channel->raise_close = [&runtime, weak] {
    asio::post(runtime, [weak] {
      if (auto s = weak.lock()) {
        s->close_signalled = true;
        boost::system::error_code ec;
        s->ws.next_layer().socket().cancel(ec);
      }
    });
  };
  Connection connection{channel};
  const std::uint64_t connection_id = broker.next_connection_id.fetch_add(1);
  broker.state.register_connection(connection_id, connection);
  asio::co_spawn(runtime, connection_writer_task(session, channel), asio::detached);

  std::set<std::string> attached;
  beast::flat_buffer buffer;
  while (!session->close_signalled && !close_requested(*channel)) {
    boost::system::error_code ec;
    reset_read_buffer(buffer);
    co_await session->ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || session->close_signalled) break;
    std::string text = beast::buffers_to_string(buffer.data());
    if (session->ws.got_binary()) text = utf8::decode_lossy(text);
    auto message = json::parse<json::OrderedJson>(text);
    if (!message) continue;
    try {
      co_await handle_message(broker, connection_id, connection, attached, *message);
    } catch (const std::exception& e) {
      // A fault while handling one message must not take the whole runtime down.
      log_line(std::string("message error: ") + e.what());
    }
  }

  broker.state.unregister_connection(connection_id);
  remove_subscriptions(broker.state, connection_id, attached);
  session->writer_stopped = true;
  close_outgoing(*channel);
  session->writer_timer.cancel();
  session->close_socket();
}

}  // namespace pelorin::broker
