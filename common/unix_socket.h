// Unix-domain stream sockets: the address of a path, a client connection, and a
// listener that only this user may use.
#pragma once

#include <sys/types.h>
#include <sys/un.h>

#include <expected>
#include <optional>
#include <string_view>
#include <system_error>

namespace pelorin::unix_socket {

// The socket address of `path`, or nothing when the path does not fit
// (a cut path would name another socket).
std::optional<sockaddr_un> address_of(std::string_view path);

// A close-on-exec stream socket connected to `path`, or -1.
int connect_to(std::string_view path);

// A close-on-exec stream socket bound to `path` (mode 0600 before it listens)
// and listening with `backlog`. EADDRINUSE when something is at `path`;
// ENAMETOOLONG when the path does not fit. The caller keeps the path in a
// folder of its own that nobody else may enter, and checks each peer with
// peer_runs_as.
std::expected<int, std::error_code> listen_private(std::string_view path, int backlog);

// True when the peer of the connected socket `fd` runs as `uid`.
bool peer_runs_as(int fd, uid_t uid);

}  // namespace pelorin::unix_socket
