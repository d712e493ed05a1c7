// TCP listeners on the loopback host, for programs that serve this machine
// only (the terminal broker) and for checking whether a loopback port is free.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <system_error>

namespace pelorin::tcp {

// 127.0.0.1 or ::1.
enum class Loopback { ipv4, ipv6 };

// Whether accept on the listener waits (blocking) or fails with EAGAIN when no
// connection is waiting (non_blocking, for an event loop).
enum class Blocking { blocking, non_blocking };

// A close-on-exec stream socket bound to the loopback address of `family` at
// `port` (0: a free port the kernel picks) and listening. SO_REUSEADDR is set,
// so a port whose last connections are still in TIME_WAIT can be bound again
// at once (a restart on a fixed port); a port that has a listener still fails.
// The error of the failing call otherwise: EADDRINUSE when the port is taken,
// EACCES for a privileged port.
std::expected<int, std::error_code> listen_loopback(Loopback family, std::uint16_t port, Blocking blocking);

// The local port of the bound socket `fd` (IPv4 or IPv6), or nothing.
std::optional<std::uint16_t> bound_port(int fd);

}  // namespace pelorin::tcp
