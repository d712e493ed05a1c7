// The TCP stream under the WebSocket layer. The broker writes its own handshake
// reply (the WebSocket library would add headers and checks of its own), then lets
// the library take over an already answered connection: while the gate is shut,
// whatever the library writes is discarded instead of reaching the client.
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <utility>

namespace pelorin::broker {

class GatedSocket {
 public:
  using executor_type = boost::asio::ip::tcp::socket::executor_type;

  explicit GatedSocket(boost::asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

  executor_type get_executor() noexcept { return socket_.get_executor(); }
  boost::asio::ip::tcp::socket& socket() { return socket_; }

  // While true, writes complete at once as if sent, and nothing is sent.
  void discard_writes(bool discard) { discard_writes_ = discard; }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return socket_.async_read_some(buffers, std::forward<Token>(token));
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    if (!discard_writes_) return socket_.async_write_some(buffers, std::forward<Token>(token));
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [](auto handler, std::size_t size, executor_type executor) {
          boost::asio::post(executor, [handler = std::move(handler), size]() mutable {
            std::move(handler)(boost::system::error_code{}, size);
          });
        },
        token, boost::asio::buffer_size(buffers), get_executor());
  }

 private:
  boost::asio::ip::tcp::socket socket_;
  bool discard_writes_ = false;
};

// Used by the WebSocket layer to close the connection on its time-outs.
inline void beast_close_socket(GatedSocket& stream) {
  boost::system::error_code ignored;
  stream.socket().close(ignored);
}

// Closing the WebSocket tears down the TCP stream underneath.
inline void teardown(boost::beast::role_type role, GatedSocket& stream, boost::system::error_code& ec) {
  boost::beast::websocket::teardown(role, stream.socket(), ec);
}

template <class Handler>
void async_teardown(boost::beast::role_type role, GatedSocket& stream, Handler&& handler) {
  boost::beast::websocket::async_teardown(role, stream.socket(), std::forward<Handler>(handler));
}

}  // namespace pelorin::broker
