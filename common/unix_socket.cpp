/*
 * Builds Unix-domain stream socket addresses from paths and uses them to connect as a client or to
 * bind an owner-only listener. address_of is the shared gate: connect_to and listen_private both
 * refuse any path it rejects before they create a socket. peer_runs_as checks which user runs the
 * peer of an accepted connection.
 */
#include "common/unix_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "common/fd.h"
#include "common/text.h"

namespace pelorin::unix_socket {

std::optional<sockaddr_un> address_of(std::string_view path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must leave room for the terminating NUL that the zeroed addr already holds. With a
  // 108-byte sun_path, 107 bytes are accepted and 108 are refused. An embedded NUL would make the
  // kernel read a shorter name.
  if (path.empty() || path.size() >= sizeof addr.sun_path || text::has_nul(path)) {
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

std::expected<int, std::error_code> listen_private(std::string_view path, int backlog) {
  auto addr = address_of(path);
  if (!addr) return std::unexpected(std::make_error_code(std::errc::filename_too_long));
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(last_error());
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    return std::unexpected(last_error());
  }
  // A failed bind returns before this point, so a socket file that another listener owns at path
  // (EADDRINUSE) is never unlinked. Only the file this call created is removed, and errno is read
  // before unlink can change it.
  if (::chmod(addr->sun_path, 0600) != 0 || ::listen(fd.get(), backlog) != 0) {
    auto ec = last_error();
    ::unlink(addr->sun_path);
    return std::unexpected(ec);
  }
  return fd.release();
}

bool peer_runs_as(int fd, uid_t uid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // A failed or short read of the credentials counts as a mismatch, so an invalid fd such as -1
  // gives false.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  return cred.uid == uid;
}

}  // namespace pelorin::unix_socket
