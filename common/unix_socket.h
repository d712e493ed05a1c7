// Unix-domain stream sockets: the address of a path, and a client connection.
#pragma once

#include <sys/un.h>

#include <optional>
#include <string_view>

namespace pelorin::unix_socket {

// The socket address of `path`, or nothing when the path does not fit
// (a cut path would name another socket).
std::optional<sockaddr_un> address_of(std::string_view path);

// A close-on-exec stream socket connected to `path`, or -1.
int connect_to(std::string_view path);

}  // namespace pelorin::unix_socket
