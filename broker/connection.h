// One client connection: handshake under a time limit, registration, the read
// loop that hands each message to the dispatcher, the writer, and the clean-up.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace pelorin::broker {

struct Broker;

boost::asio::awaitable<void> serve_connection(Broker& broker, boost::asio::ip::tcp::socket socket,
                                              std::shared_ptr<const std::string> token);

}  // namespace pelorin::broker
