// The read buffer each connection keeps between messages.
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <cstddef>

namespace pelorin::broker {

// A buffer grown past this by one large message is given back afterwards, so
// that an idle connection does not hold the size of its largest message.
inline constexpr std::size_t kKeptReadBuffer = 64 * 1024;

// Empties `buffer` for the next message.
inline void reset_read_buffer(boost::beast::flat_buffer& buffer) {
  buffer.clear();
  if (buffer.capacity() > kKeptReadBuffer) buffer.shrink_to_fit();
}

}  // namespace pelorin::broker
