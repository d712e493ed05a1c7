/*
 * Runs one client connection as two coroutines on the runtime thread: serve_connection performs
 * the handshake, registers the connection and reads messages, and connection_writer_task drains
 * the connection's outgoing channel. They share a Session through shared pointers. Other threads
 * reach it only through posted callbacks that hold a weak pointer, so a wake-up that arrives after
 * the session is gone does nothing. After the handshake the socket captures the WebSocket
 * library's own frames, and the writer interleaves them with its gathered message frames.
 */
#include "broker/connection.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <exception>
#include <set>
#include <vector>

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

constexpr auto kHandshakeTimeLimit = std::chrono::seconds(5);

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

// The header of an unmasked WebSocket frame that carries a whole text message
// of `size` bytes (the server's frames are never masked).
struct FrameHeader {
  std::array<std::uint8_t, 10> bytes;
  std::size_t length;

  // Uses the shortest length form. For size 300 (0x012C) the bytes are 0x81, 126, 1, 44 and length
  // is 4. Sizes under 126 fit in the second byte, and above 0xFFFF the size takes eight bytes,
  // most significant first.
  explicit FrameHeader(std::uint64_t size) {
    bytes[0] = 0x81;  // final frame, text
    if (size < 126) {
      bytes[1] = static_cast<std::uint8_t>(size);
      length = 2;
    } else if (size <= 0xFFFF) {
      bytes[1] = 126;
      bytes[2] = static_cast<std::uint8_t>(size >> 8);
      bytes[3] = static_cast<std::uint8_t>(size);
      length = 4;
    } else {
      bytes[1] = 127;
      for (int i = 0; i < 8; ++i) bytes[2 + i] = static_cast<std::uint8_t>(size >> (56 - 8 * i));
      length = 10;
    }
  }
};

// Messages written in one go: enough to fill a system call's 64 buffers.
constexpr std::size_t kMessagesPerWrite = 32;

// Writes the queued messages, each as one text frame, the messages that are
// waiting together in one gathered write, and between them the frames that
// the WebSocket layer wrote itself (answers to pings).
asio::awaitable<void> connection_writer_task(std::shared_ptr<Session> session,
                                             std::shared_ptr<OutgoingChannel> channel) {
  GatedSocket& socket = session->ws.next_layer();
  boost::system::error_code ec;
  std::deque<Message> batch;
  std::vector<FrameHeader> headers;
  std::vector<asio::const_buffer> buffers;
  for (;;) {
    // A new batch is taken only once the previous one has been fully written; messages beyond
    // kMessagesPerWrite stay for the next pass.
    if (batch.empty()) batch = take_outgoing(*channel);
    // Taking the captured frames also lets a held library write go on.
    std::string control = socket.take_captured();
    if (session->writer_stopped) break;
    if (batch.empty() && control.empty()) {
      // Expiring at the maximum turns this into an indefinite wait that ends only when
      // wake_writer, the capture callback or the clean-up cancels the timer.
      session->writer_timer.expires_at(asio::steady_timer::time_point::max());
      co_await session->writer_timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (session->writer_stopped) break;
      continue;
    }
    const std::size_t count = std::min(batch.size(), kMessagesPerWrite);
    headers.clear();
    buffers.clear();
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < count; ++i) headers.emplace_back(batch[i]->size());
    // Library frames go first, ahead of the message frames; each message adds one header buffer
    // and one payload buffer.
    if (!control.empty()) buffers.push_back(asio::buffer(control));
    for (std::size_t i = 0; i < count; ++i) {
      buffers.push_back(asio::buffer(headers[i].bytes.data(), headers[i].length));
      buffers.push_back(asio::buffer(*batch[i]));
      bytes += batch[i]->size();
    }
    co_await asio::async_write(socket.socket(), buffers, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || session->writer_stopped) break;
    mark_written(*channel, bytes);
    batch.erase(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(count));
  }
  close_outgoing(*channel);
  // Fails any library write still held on the gate, so it does not wait for a writer that has
  // ended.
  socket.release_held(asio::error::operation_aborted);
}

void remove_subscriptions(BrokerState& state, std::uint64_t connection_id, const std::set<std::string>& attached) {
  for (const auto& id : attached) {
    auto pty = state.find_pty_by_id(id);
    if (!pty) continue;
    // A pty that is no longer registered is skipped; the subscriber set is changed under the pty's
    // screen lock.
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

  // If the handshake has not finished within five seconds, closing the socket makes its pending
  // read fail.
  session->handshake_timer.expires_after(kHandshakeTimeLimit);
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
  // Posted because the channel may be woken from other threads, while Session is touched only on
  // the runtime thread.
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
        // Cancelling the socket aborts the pending read, so the read loop sees close_signalled and
        // ends.
        s->ws.next_layer().socket().cancel(ec);
      }
    });
  };
  // accept_websocket leaves writes in pass mode; from here on, the library's frames are captured
  // for the writer.
  session->ws.next_layer().set_writes(GatedSocket::Writes::capture);
  session->ws.next_layer().on_captured([weak] {
    if (auto s = weak.lock()) s->writer_timer.cancel();
  });
  Connection connection{channel};
  const std::uint64_t connection_id = broker.next_connection_id.fetch_add(1);
  broker.state.register_connection(connection_id, connection);
  asio::co_spawn(runtime, connection_writer_task(session, channel), asio::detached);

  // Handed to handle_message; it holds the pty ids whose subscriptions the clean-up removes.
  std::set<std::string> attached;
  beast::flat_buffer buffer;
  while (!session->close_signalled && !close_requested(*channel)) {
    boost::system::error_code ec;
    reset_read_buffer(buffer);
    co_await session->ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || session->close_signalled) break;
    std::string text = beast::buffers_to_string(buffer.data());
    // Binary frames are accepted too and turned into text by lossy UTF-8 decoding; text that is
    // not valid JSON is skipped.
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

  // Unregistering first stops broadcasts to this connection before its subscriptions and channel
  // are torn down.
  broker.state.unregister_connection(connection_id);
  remove_subscriptions(broker.state, connection_id, attached);
  // Setting the flag before cancelling the timer makes the woken writer exit instead of writing
  // again.
  session->writer_stopped = true;
  close_outgoing(*channel);
  session->writer_timer.cancel();
  session->close_socket();
}

}  // namespace pelorin::broker
