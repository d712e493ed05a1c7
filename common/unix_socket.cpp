#include "common/unix_socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace pelorin::unix_socket {

std::optional<sockaddr_un> address_of(std::string_view path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path || path.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  return addr;
}

int connect_to(std::string_view path) {
  auto addr = address_of(path);
  if (!addr) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace pelorin::unix_socket
