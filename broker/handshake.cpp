/*
 * Performs the WebSocket opening handshake by hand. It reads the HTTP request header, checks that
 * it is a version 13 upgrade carrying the token, and writes either a 401 reply or the 101 reply
 * with the computed accept value. The WebSocket library is then handed a fixed request it accepts,
 * followed by any bytes already read past the header, while the gated socket discards the
 * library's own reply.
 */
#include "broker/handshake.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/rfc7230.hpp>

#include "broker/query_token.h"

namespace pelorin::broker {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

constexpr std::string_view kUnauthorizedReply = "HTTP/1.1 401 Unauthorized\r\n\r\nUnauthorized";

// A request the WebSocket library accepts without objection; the client's real
// request has already been checked and answered by us.
constexpr std::string_view kCanonicalRequest =
    "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
    "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";

using Request = http::request<http::empty_body>;

bool is_valid_upgrade(const Request& request) {
  // Requires GET over HTTP/1.1 or later, a Connection header listing the upgrade token, an Upgrade
  // of websocket in any case, version 13 exactly, and a key that is present; the key's content is
  // not checked.
  if (request.method() != http::verb::get || request.version() < 11) return false;
  auto connection = request.find(http::field::connection);
  if (connection == request.end() || !http::token_list{connection->value()}.exists("upgrade")) return false;
  auto upgrade = request.find(http::field::upgrade);
  if (upgrade == request.end() || !beast::iequals(upgrade->value(), "websocket")) return false;
  auto version = request.find(http::field::sec_websocket_version);
  if (version == request.end() || version->value() != "13") return false;
  return request.find(http::field::sec_websocket_key) != request.end();
}

}  // namespace

std::string websocket_accept_value(std::string_view key) {
  std::string input(key);
  // The key is joined with the fixed string that the WebSocket protocol prescribes, then hashed
  // with SHA-1 and base64-encoded.
  input += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  // Base64 of the 20-byte digest takes 4 × ((20 + 2) / 3) = 28 characters, plus the terminating
  // zero that EVP_EncodeBlock writes, for 29 bytes.
  unsigned char encoded[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
  int length = EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
}

asio::awaitable<bool> accept_websocket(WebSocket& ws, const std::string& token) {
  boost::system::error_code ec;
  auto& socket = ws.next_layer().socket();
  beast::flat_buffer buffer;
  http::request_parser<http::empty_body> parser;
  // Only the header is parsed; any bytes the client sent beyond it remain in buffer.
  co_await http::async_read_header(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return false;
  const Request& request = parser.get();
  if (!is_valid_upgrade(request)) co_return false;

  std::string_view target(request.target().data(), request.target().size());
  if (!request_target_has_token(target, token)) {
    // The client gets a 401 and the sending side is shut down; on false, the caller closes the
    // socket.
    co_await asio::async_write(socket, asio::buffer(kUnauthorizedReply), asio::redirect_error(asio::use_awaitable, ec));
    socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    co_return false;
  }

  auto key = request.find(http::field::sec_websocket_key)->value();
  std::string reply = "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                      "Sec-WebSocket-Accept: " +
                      websocket_accept_value(std::string_view(key.data(), key.size())) + "\r\n\r\n";
  co_await asio::async_write(socket, asio::buffer(reply), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return false;

  // Hand the library the bytes that followed the request (frames the client may
  // have sent already) behind a request it accepts; its own reply is discarded.
  std::string handover(kCanonicalRequest);
  auto leftover = buffer.data();
  handover.append(static_cast<const char*>(leftover.data()), leftover.size());
  // Disables the library's handshake and idle time-outs and its keep-alive pings.
  ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
  ws.read_message_max(kMaxIncomingMessage);
  // The library's own 101 reply would reach the client as a second reply, so it is dropped.
  ws.next_layer().set_writes(GatedSocket::Writes::discard);
  co_await ws.async_accept(asio::buffer(handover), asio::redirect_error(asio::use_awaitable, ec));
  ws.next_layer().set_writes(GatedSocket::Writes::pass);
  co_return !ec;
}

}  // namespace pelorin::broker
