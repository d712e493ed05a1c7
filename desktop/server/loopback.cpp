#include "desktop/server/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string>

namespace pelorin::desktop {
namespace {

std::optional<sockaddr_in> parse_ipv4_host_port(std::string_view host_port) {
  auto colon = host_port.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string ip(host_port.substr(0, colon));
  auto port_text = host_port.substr(colon + 1);
  unsigned port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port == 0 || port > 65535) {
    return std::nullopt;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1) return std::nullopt;
  return addr;
}

}  // namespace

int connect_loopback(std::string_view host_port, std::chrono::milliseconds timeout) {
  auto addr = parse_ipv4_host_port(host_port);
  if (!addr) return -1;
  // A blocking connect bounded by the send time-out: on loopback it is made or
  // refused within the call, which spares the pollers the readiness wait and
  // the mode changes of a non-blocking connect on every request.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  if (!set_send_timeout(fd, std::max(timeout, std::chrono::milliseconds(1)))) {
    ::close(fd);
    return -1;
  }
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) == 0) return fd;
  if (errno != EINTR) {  // refused, or EINPROGRESS once the time-out has passed
    ::close(fd);
    return -1;
  }
  // A signal cut the wait short while the connection goes on being made:
  // wait for it for the rest of the time.
  pollfd p{fd, POLLOUT, 0};
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    int n = ::poll(&p, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return -1;
    }
    break;
  }
  int err = 0;
  socklen_t len = sizeof(err);
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

namespace {

bool set_timeout(int fd, int option, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof(tv)) == 0;
}

}  // namespace

bool set_read_timeout(int fd, std::chrono::milliseconds timeout) { return set_timeout(fd, SO_RCVTIMEO, timeout); }

bool set_send_timeout(int fd, std::chrono::milliseconds timeout) { return set_timeout(fd, SO_SNDTIMEO, timeout); }

}  // namespace pelorin::desktop
