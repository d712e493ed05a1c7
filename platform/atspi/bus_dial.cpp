#include "platform/atspi/bus_dial.h"

#include <fcntl.h>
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
#include "platform/atspi/bus_calls.h"
#include "platform/atspi/dial_rendezvous.h"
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

// A socket connected to `to` by `deadline`, else none and why. The kernel
// bounds a blocking connect to a Unix socket whose listen queue is full by the
// socket's send time-out.
UniqueFd connect_by(const SocketAddress& to, Clock::time_point deadline, DialFailure& why) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  why = DialFailure::local;
  if (!fd) return {};
  for (;;) {
    const int left = ms_left(deadline);
    why = DialFailure::absent;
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

// Whether a failure with errno `error` means this process or the system has no
// descriptor or memory left, rather than a place to dial from or an answer in
// time.
bool out_of_resources(int error) { return error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOBUFS; }

// A libdbus connection over `connected`, made by `deadline`: libdbus dials a
// rendezvous of ours (dial_rendezvous.h), and the socket it connected there is
// replaced by `connected` before it has read or written a byte. Else nullptr
// and why: `local` only when this process ran out of descriptors, memory or
// threads; a rendezvous that could not be placed or dialled in time is
// `absent`, whatever else may have caused it.
DBusConnection* adopt(UniqueFd connected, Clock::time_point deadline, DialFailure& why) {
  why = DialFailure::local;
  const int flags = ::fcntl(connected.get(), F_GETFL);
  if (flags < 0 || ::fcntl(connected.get(), F_SETFL, flags | O_NONBLOCK) != 0) return nullptr;
  auto rendezvous = DialRendezvous::open();
  if (!rendezvous) {
    if (!out_of_resources(rendezvous.error())) why = DialFailure::absent;
    return nullptr;
  }
  bool no_thread = false;
  DBusConnection* c = rendezvous->dial(deadline, &no_thread);
  if (!c && !no_thread) why = DialFailure::absent;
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

DBusConnection* open_peer(const std::string& address, int timeout_ms, DialFailure* why) {
  DialFailure failure = DialFailure::absent;
  DBusConnection* c = nullptr;
  if (auto to = socket_address(address)) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    if (UniqueFd connected = connect_by(*to, deadline, failure)) {
      c = adopt(std::move(connected), deadline, failure);
      if (c) {
        dbus_connection_set_exit_on_disconnect(c, FALSE);
        if (!authenticated_by(c, deadline)) {
          close_connection(std::exchange(c, nullptr));
          failure = DialFailure::absent;
        }
      }
    }
  }
  if (!c && why) *why = failure;
  return c;
}

DBusConnection* open_bus(const std::string& address, int timeout_ms, DialFailure* why) {
  DBusConnection* c = open_peer(address, timeout_ms, why);
  if (!c) return nullptr;
  // dbus_bus_register would wait libdbus's default 25 s for the reply.
  DBusMessage* hello = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello");
  DBusMessage* reply = hello ? dbus_connection_send_with_reply_and_block(c, hello, timeout_ms, nullptr) : nullptr;
  if (hello) dbus_message_unref(hello);
  auto name = reply_string(reply);
  if (reply) dbus_message_unref(reply);
  if (!name || !dbus_bus_set_unique_name(c, name->c_str())) {
    close_connection(c);
    if (why) *why = DialFailure::absent;
    return nullptr;
  }
  return c;
}

}  // namespace pelorin::atspi
