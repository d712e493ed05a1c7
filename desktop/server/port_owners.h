// Who listens on a loopback TCP port, asked of the kernel without starting a
// process: a socket-diagnostics dump (NETLINK_SOCK_DIAG) of the listening
// sockets on the port, for which the kernel walks only its table of
// listeners; where the kernel has no socket diagnostics, its socket tables
// /proc/net/tcp and /proc/net/tcp6, whose every read walks the table of all
// connections of the machine (milliseconds on a busy one).
//
// Everything here does not block on anything but the kernel and may be called
// from any thread. A lookup that fails in both ways gives no listeners, which
// the callers read as "not ours".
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

// What one read of the replies to a diagnostics dump held: the listeners
// that take connections to 127.0.0.1:`port`, and whether the dump ended.
struct DiagBatch {
  std::vector<PortListener> listeners;
  bool done = false;
};

// Parses one read of netlink replies to a dump of TCP sockets (inet_diag
// messages; the same address rules as parse_socket_table, except that an IPv6
// socket the kernel marks IPv6-only (INET_DIAG_SKV6ONLY) takes no connection
// to 127.0.0.1 and does not count). None for an error reply or a message that
// does not have the format's shape.
std::optional<DiagBatch> parse_diag_batch(std::string_view bytes, std::uint16_t port);

// The listeners on 127.0.0.1:`port` by socket diagnostics (IPv4 and IPv6,
// IPv6-only sockets left out); none when the kernel cannot be asked this way or
// its answer cannot be read.
std::optional<std::vector<PortListener>> diag_listeners(std::uint16_t port);

// The listeners in the text of one socket table (the format of /proc/net/tcp
// or /proc/net/tcp6, header line first) that take connections to
// 127.0.0.1:`port`: IPv4 sockets bound to 127.0.0.1 or 0.0.0.0, and IPv6
// sockets bound to :: or ::ffff:127.0.0.1 (a dual-stack wildcard takes IPv4
// connections too). Whether a wildcard is IPv6-only does not show in the
// table, so it counts, except beside an IPv4 listener of another owner among
// `ipv4_listeners` (the IPv4 table's listeners on the port): the kernel
// refuses a dual-stack wildcard there, so it can only be IPv6-only. None when
// a line does not have the table's shape.
std::optional<std::vector<PortListener>> parse_socket_table(std::string_view text, std::uint16_t port,
                                                            const std::vector<PortListener>& ipv4_listeners = {});

// The listeners on 127.0.0.1:`port` in the tables under `proc_net` (the
// system's is /proc/net); empty when the IPv4 table or an existing IPv6 table
// cannot be read or parsed. A missing IPv6 table (IPv6 turned off) is no failure.
std::vector<PortListener> kernel_listeners_in(const std::filesystem::path& proc_net, std::uint16_t port);
// diag_listeners, or where that cannot be asked, the tables under /proc/net
// (where another account's IPv6-only wildcard counts unless an IPv4 listener
// of another owner shows beside it, as the tables cannot tell it apart; the
// port choice counts it alike and moves elsewhere).
std::vector<PortListener> kernel_listeners(std::uint16_t port);

// True when process `pid` holds the socket `inode` among its descriptors
// (looked up under `proc`, the system's is /proc). False when the process is
// gone or its descriptors cannot be read, as for another user's process.
bool process_holds_socket_in(const std::filesystem::path& proc, std::uint32_t pid, std::uint64_t inode);
bool process_holds_socket(std::uint32_t pid, std::uint64_t inode);

}  // namespace pelorin::desktop
