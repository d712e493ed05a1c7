// Who listens on a loopback TCP port, read from the kernel's socket tables
// (/proc/net/tcp and /proc/net/tcp6) without starting a process.
//
// Everything here is a plain file read: it does not block on anything but the
// kernel and may be called from any thread. A table that cannot be read or
// parsed gives no listeners, which the callers read as "not ours".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace pelorin::desktop {

// One listening socket that takes connections to 127.0.0.1:<port>.
struct PortListener {
  std::uint32_t uid = 0;    // the socket's owner
  std::uint64_t inode = 0;  // the socket's inode, as in the descriptor link "socket:[<inode>]"
  bool operator==(const PortListener&) const = default;
};

// The listeners in the text of one socket table (the format of /proc/net/tcp
// or /proc/net/tcp6, header line first) that take connections to
// 127.0.0.1:`port`: IPv4 sockets bound to 127.0.0.1 or 0.0.0.0, and IPv6
// sockets bound to :: or ::ffff:127.0.0.1 (a dual-stack wildcard takes IPv4
// connections too; whether one is IPv6-only does not show in the table, so it
// counts). None when a line does not have the table's shape.
std::optional<std::vector<PortListener>> parse_socket_table(std::string_view text, std::uint16_t port);

// The listeners on 127.0.0.1:`port` in the tables under `proc_net` (the
// system's is /proc/net); empty when the IPv4 table or an existing IPv6 table
// cannot be read or parsed. A missing IPv6 table (IPv6 turned off) is no failure.
std::vector<PortListener> kernel_listeners_in(const std::filesystem::path& proc_net, std::uint16_t port);
std::vector<PortListener> kernel_listeners(std::uint16_t port);

// True when process `pid` holds the socket `inode` among its descriptors
// (looked up under `proc`, the system's is /proc). False when the process is
// gone or its descriptors cannot be read, as for another user's process.
bool process_holds_socket_in(const std::filesystem::path& proc, std::uint32_t pid, std::uint64_t inode);
bool process_holds_socket(std::uint32_t pid, std::uint64_t inode);

}  // namespace pelorin::desktop
