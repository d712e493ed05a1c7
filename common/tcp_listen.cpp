/*
 * Opens a TCP listening socket bound to the IPv4 or IPv6 loopback address and hands the descriptor
 * to the caller. bound_port reads the port back, for example the one the kernel chose when port 0
 * was asked for.
 */
#include "common/tcp_listen.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include "common/fd.h"

namespace pelorin::tcp {
namespace {

// The kernel caps it at net.core.somaxconn.
constexpr int kListenBacklog = 128;

}  // namespace

std::expected<int, std::error_code> listen_loopback(Loopback family, std::uint16_t port, Blocking blocking) {
  const int domain = family == Loopback::ipv4 ? AF_INET : AF_INET6;
  // Close-on-exec and non-blocking mode are set atomically when the socket is created.
  const int type = SOCK_STREAM | SOCK_CLOEXEC | (blocking == Blocking::non_blocking ? SOCK_NONBLOCK : 0);
  // UniqueFd closes the socket on every error return; release() hands ownership over only on
  // success.
  UniqueFd fd(::socket(domain, type, 0));
  if (!fd) return std::unexpected(last_error());
  int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // sockaddr_storage is large enough for either family, and length tells bind which one applies.
  sockaddr_storage address{};
  socklen_t length = 0;
  if (family == Loopback::ipv4) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof *v4;
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    v6->sin6_addr = in6addr_loopback;
    length = sizeof *v6;
  }
  // When bind fails, the || short-circuits, so listen is skipped and bind's error is returned.
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
      ::listen(fd.get(), kListenBacklog) != 0) {
    return std::unexpected(last_error());
  }
  return fd.release();
}

std::optional<std::uint16_t> bound_port(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
  // The port is converted to host byte order.
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
  // A socket of any other family has no port and yields none.
  return std::nullopt;
}

}  // namespace pelorin::tcp
