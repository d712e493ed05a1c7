#include "platform/atspi/bus_dial.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <optional>
#include <utility>

#include "common/fd.h"
#include "common/unix_socket.h"
#include "platform/atspi/bus_calls.h"
#include "platform/atspi/dialable_address.h"

namespace pelorin::atspi {
namespace {

using Clock = std::chrono::steady_clock;

int ms_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

struct SocketAddress {
  sockaddr_un address{};
  socklen_t length = 0;
};

// The socket a dialable address names, by path or in the abstract namespace
// (whose name is counted in bytes, not ended by a nul).
std::optional<SocketAddress> socket_address(const std::string& address) {
  DBusAddressEntry** entries = nullptr;
  int count = 0;
  if (!dialable_address(address) || !dbus_parse_address(address.c_str(), &entries, &count, nullptr)) {
    return std::nullopt;
  }
  const char* path = dbus_address_entry_get_value(entries[0], "path");
  const char* abstract = dbus_address_entry_get_value(entries[0], "abstract");
  const std::string name = path ? path : abstract;
  dbus_address_entries_free(entries);
  SocketAddress out;
  out.address.sun_family = AF_UNIX;
  const std::size_t start = path ? 0 : 1;
  if (name.empty() || start + name.size() >= sizeof out.address.sun_path) return std::nullopt;
  std::memcpy(out.address.sun_path + start, name.data(), name.size());
  out.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + start + name.size());
  return out;
}

// A socket connected to `to` by `deadline`, else none. The kernel bounds a
// blocking connect to a Unix socket whose listen queue is full by the
// socket's send time-out.
UniqueFd connect_by(const SocketAddress& to, Clock::time_point deadline) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return {};
  for (;;) {
    const int left = ms_left(deadline);
    if (left == 0) return {};
    const timeval wait{left / 1000, (left % 1000) * 1000};
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait) != 0) return {};
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to.address), to.length) == 0) return fd;
    if (errno != EINTR) return {};
  }
}

void close_connection(DBusConnection* c) {
  dbus_connection_close(c);  // a private connection is closed before its last reference goes
  dbus_connection_unref(c);
}

// A libdbus connection over `connected`. libdbus dials only by address, with
// a blocking connect of its own and no time limit, so it dials a listener of
// ours instead, in a folder only this user may enter, whose empty queue lets
// that connect return at once; the connection's socket is then replaced by
// `connected` before it has read or written a byte.
DBusConnection* adopt(UniqueFd connected) {
  const int flags = ::fcntl(connected.get(), F_GETFL);
  if (flags < 0 || ::fcntl(connected.get(), F_SETFL, flags | O_NONBLOCK) != 0) return nullptr;
  char folder[] = "/tmp/pelorin-dial-XXXXXX";
  if (!::mkdtemp(folder)) return nullptr;
  const std::string path = std::string(folder) + "/s";
  DBusConnection* c = nullptr;
  if (auto listener = unix_socket::listen_private(path, 1)) {
    UniqueFd listening(*listener);
    if (char* escaped = dbus_address_escape_value(path.c_str())) {
      c = dbus_connection_open_private((std::string("unix:path=") + escaped).c_str(), nullptr);
      dbus_free(escaped);
    }
    ::unlink(path.c_str());
  }
  ::rmdir(folder);
  int fd = -1;
  if (c && (!dbus_connection_get_socket(c, &fd) || ::dup3(connected.get(), fd, O_CLOEXEC) < 0)) {
    close_connection(std::exchange(c, nullptr));
  }
  return c;
}

// Runs the connection until its peer has authenticated it; false when the
// peer has not by `deadline` or went away.
bool authenticated_by(DBusConnection* c, Clock::time_point deadline) {
  while (!dbus_connection_get_is_authenticated(c)) {
    const int left = ms_left(deadline);
    if (left == 0 || !dbus_connection_read_write(c, left)) return false;
  }
  return true;
}

}  // namespace

DBusConnection* open_peer(const std::string& address, int timeout_ms) {
  auto to = socket_address(address);
  if (!to) return nullptr;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  UniqueFd connected = connect_by(*to, deadline);
  DBusConnection* c = connected ? adopt(std::move(connected)) : nullptr;
  if (!c) return nullptr;
  dbus_connection_set_exit_on_disconnect(c, FALSE);
  if (!authenticated_by(c, deadline)) {
    close_connection(c);
    return nullptr;
  }
  return c;
}

DBusConnection* open_bus(const std::string& address, int timeout_ms) {
  DBusConnection* c = open_peer(address, timeout_ms);
  if (!c) return nullptr;
  // dbus_bus_register would wait libdbus's default 25 s for the reply.
  DBusMessage* hello = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello");
  DBusMessage* reply = hello ? dbus_connection_send_with_reply_and_block(c, hello, timeout_ms, nullptr) : nullptr;
  if (hello) dbus_message_unref(hello);
  auto name = reply_string(reply);
  if (reply) dbus_message_unref(reply);
  if (!name || !dbus_bus_set_unique_name(c, name->c_str())) {
    close_connection(c);
    return nullptr;
  }
  return c;
}

}  // namespace pelorin::atspi
