// The WebSocket opening handshake of a client connection, with the access-token
// check on the request target.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "broker/gated_socket.h"

namespace pelorin::broker {

using WebSocket = boost::beast::websocket::stream<GatedSocket>;

// Largest message and frame a client may send.
inline constexpr std::size_t kMaxIncomingMessage = 16 * 1024 * 1024;

// Reads and checks the upgrade request and answers it. True when `ws` is open;
// false when the request was invalid (nothing written), the token was wrong
// (exactly the 401 reply written) or the stream failed. The caller closes the
// socket on failure. Time limits are the caller's.
boost::asio::awaitable<bool> accept_websocket(WebSocket& ws, const std::string& token);

// The Sec-WebSocket-Accept value for a client key.
std::string websocket_accept_value(std::string_view key);

}  // namespace pelorin::broker
