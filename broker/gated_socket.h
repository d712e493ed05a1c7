// The TCP stream under the WebSocket layer, with three ways of taking what
// that layer writes:
// - pass: written to the socket as usual;
// - discard: the broker writes its own handshake reply (the WebSocket library
//   would add headers and checks of its own), then lets the library take over
//   an already answered connection: whatever the library writes meanwhile is
//   dropped instead of reaching the client;
// - capture: once the connection is open, the connection's writer frames and
//   writes the messages itself, several in one system call, which the library
//   cannot do. The frames the library still writes (answers to pings, the
//   reply to a close) are kept here, whole, and the writer sends them between
//   its own frames (it is woken first, so a close reply goes out before the
//   library tears the connection down). While more than kCapturedLimit bytes
//   wait, the library's write is held (and with it its reading), as a full
//   socket would hold it.
//
// Used on the broker's runtime thread only.
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace pelorin::broker {

class GatedSocket {
 public:
  using executor_type = boost::asio::ip::tcp::socket::executor_type;
  enum class Writes { pass, discard, capture };
  static constexpr std::size_t kCapturedLimit = 64 * 1024;

  explicit GatedSocket(boost::asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}
  ~GatedSocket() { release_held(boost::asio::error::operation_aborted); }
  GatedSocket(GatedSocket&&) = default;

  executor_type get_executor() noexcept { return socket_.get_executor(); }
  boost::asio::ip::tcp::socket& socket() { return socket_; }

  void set_writes(Writes writes) { writes_ = writes; }
  // Called when the library's frames are captured (to wake the writer).
  void on_captured(std::function<void()> wake) { on_captured_ = std::move(wake); }
  // Takes the captured frames (whole frames, in order) and lets a held write
  // of the library go on.
  std::string take_captured() {
    std::string taken = std::move(captured_);
    captured_.clear();
    release_held({});
    return taken;
  }
  // The writer has ended: a held write of the library fails with `error`.
  void release_held(boost::system::error_code error) {
    if (auto held = std::move(held_)) held->complete(error);
  }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return socket_.async_read_some(buffers, std::forward<Token>(token));
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    if (writes_ == Writes::pass) return socket_.async_write_some(buffers, std::forward<Token>(token));
    const std::size_t size = boost::asio::buffer_size(buffers);
    if (writes_ == Writes::capture) {
      const std::size_t at = captured_.size();
      captured_.resize(at + size);
      boost::asio::buffer_copy(boost::asio::buffer(captured_.data() + at, size), buffers);
      if (on_captured_) on_captured_();
    }
    const bool hold = writes_ == Writes::capture && captured_.size() > kCapturedLimit;
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this, hold](auto handler, std::size_t size) {
          auto held = std::make_unique<Held<decltype(handler)>>(std::move(handler), size, get_executor());
          if (hold) {
            held_ = std::move(held);
          } else {
            held->complete({});
          }
        },
        token, size);
  }

 private:
  // A write of the library whose completion is posted later.
  struct HeldWrite {
    virtual ~HeldWrite() = default;
    virtual void complete(boost::system::error_code error) = 0;
  };
  template <class Handler>
  struct Held : HeldWrite {
    Held(Handler h, std::size_t n, executor_type ex) : handler(std::move(h)), size(n), executor(std::move(ex)) {}
    void complete(boost::system::error_code error) override {
      boost::asio::post(executor, [h = std::move(handler), n = error ? 0 : size, error]() mutable {
        std::move(h)(error, n);
      });
    }
    Handler handler;
    std::size_t size;
    executor_type executor;
  };

  boost::asio::ip::tcp::socket socket_;
  Writes writes_ = Writes::pass;
  std::string captured_;
  std::function<void()> on_captured_;
  std::unique_ptr<HeldWrite> held_;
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
