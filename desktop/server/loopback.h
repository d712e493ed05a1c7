// TCP connections to the loopback host: connect with a time-out, write without
// SIGPIPE. Every socket is close-on-exec so that started programs never
// inherit one.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace pelorin::desktop {

// Connects to "a.b.c.d:port" within `timeout`; the socket, blocking, with its
// send time-out left at `timeout`, or -1.
int connect_loopback(std::string_view host_port, std::chrono::milliseconds timeout);

// Writes all of `data`, retrying partial writes and EINTR; never raises SIGPIPE.
bool send_all(int fd, std::string_view data);

// Sets the receive time-out of `fd` (zero: none); false when it cannot be set.
bool set_read_timeout(int fd, std::chrono::milliseconds timeout);
// The same for sending.
bool set_send_timeout(int fd, std::chrono::milliseconds timeout);

}  // namespace pelorin::desktop
