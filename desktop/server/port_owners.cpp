#include "desktop/server/port_owners.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>

#include "common/files.h"

namespace pelorin::desktop {
namespace {

constexpr std::string_view kListenState = "0A";  // TCP_LISTEN as the tables print it

// The next field of `line` separated by blanks, removed from its front.
std::string_view next_field(std::string_view& line) {
  auto b = line.find_first_not_of(' ');
  if (b == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(b);
  auto e = line.find(' ');
  auto field = line.substr(0, e);
  line = e == std::string_view::npos ? std::string_view{} : line.substr(e);
  return field;
}

template <typename T>
std::optional<T> parse_number(std::string_view s, int base) {
  T v{};
  if (s.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Whether a socket bound to `address` (network order; 4 bytes for IPv4, 16
// for IPv6) takes connections to 127.0.0.1.
bool address_takes_loopback(const std::uint8_t* address, bool ipv6) {
  if (!ipv6) {
    std::uint32_t v4;
    std::memcpy(&v4, address, sizeof v4);
    return v4 == htonl(INADDR_LOOPBACK) || v4 == htonl(INADDR_ANY);
  }
  in6_addr v6;
  std::memcpy(&v6, address, sizeof v6);
  if (IN6_IS_ADDR_UNSPECIFIED(&v6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr32[3] == htonl(INADDR_LOOPBACK);
}

// Whether the table's local address (hex, as the kernel prints it) takes
// connections to 127.0.0.1. The kernel prints each 32-bit word of the address
// as the number its bytes form in this machine's order, so the words are put
// back into memory as they are, which gives the address in network order.
std::optional<bool> takes_loopback(std::string_view hex) {
  if (hex.size() != 8 && hex.size() != 32) return std::nullopt;
  std::array<std::uint32_t, 4> words{};
  for (std::size_t i = 0; i * 8 < hex.size(); ++i) {
    auto word = parse_number<std::uint32_t>(hex.substr(i * 8, 8), 16);
    if (!word) return std::nullopt;
    words[i] = *word;
  }
  return address_takes_loopback(reinterpret_cast<const std::uint8_t*>(words.data()), hex.size() == 32);
}

// Whether the attributes that follow an inet_diag message say the socket is
// IPv6-only (the kernel gives INET_DIAG_SKV6ONLY for every listening IPv6
// socket): true or false, false when the attribute is absent, none when the
// attributes do not have the format's shape.
std::optional<bool> ipv6_only_attribute(std::string_view attributes) {
  bool ipv6_only = false;
  while (!attributes.empty()) {
    nlattr attribute;
    if (attributes.size() < sizeof attribute) return std::nullopt;
    std::memcpy(&attribute, attributes.data(), sizeof attribute);
    if (attribute.nla_len < sizeof attribute || attribute.nla_len > attributes.size()) return std::nullopt;
    if ((attribute.nla_type & NLA_TYPE_MASK) == INET_DIAG_SKV6ONLY) {
      if (attribute.nla_len < NLA_HDRLEN + 1) return std::nullopt;
      ipv6_only = attributes[NLA_HDRLEN] != 0;
    }
    attributes.remove_prefix(std::min<std::size_t>(NLA_ALIGN(attribute.nla_len), attributes.size()));
  }
  return ipv6_only;
}

// One dump request: the TCP sockets of `family` in state LISTEN on `port`.
// With only that state asked for, the kernel walks its listener table and
// not the table of connections.
struct DiagRequest {
  nlmsghdr header;
  inet_diag_req_v2 body;
};

DiagRequest diag_request(std::uint8_t family, std::uint16_t port, std::uint32_t sequence) {
  DiagRequest r{};
  r.header.nlmsg_len = sizeof r;
  r.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  r.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  r.header.nlmsg_seq = sequence;
  r.body.sdiag_family = family;
  r.body.sdiag_protocol = IPPROTO_TCP;
  r.body.idiag_states = 1U << TCP_LISTEN;
  r.body.id.idiag_sport = htons(port);
  return r;
}

// Runs one dump on `fd` and adds its listeners to `out`; false when it fails.
bool run_dump(int fd, std::uint8_t family, std::uint16_t port, std::uint32_t sequence,
              std::vector<PortListener>& out) {
  DiagRequest request = diag_request(family, port, sequence);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof request)) {
    return false;
  }
  alignas(nlmsghdr) char buffer[32 * 1024];
  for (;;) {
    sockaddr_nl from{};
    socklen_t from_len = sizeof from;
    ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (from.nl_pid != 0) continue;  // only the kernel answers
    auto batch = parse_diag_batch(std::string_view(buffer, static_cast<std::size_t>(n)), port);
    if (!batch) return false;
    out.insert(out.end(), batch->listeners.begin(), batch->listeners.end());
    if (batch->done) return true;
  }
}

}  // namespace

std::optional<DiagBatch> parse_diag_batch(std::string_view bytes, std::uint16_t port) {
  DiagBatch batch;
  while (!bytes.empty() && !batch.done) {
    if (bytes.size() < sizeof(nlmsghdr)) return std::nullopt;
    nlmsghdr header;
    std::memcpy(&header, bytes.data(), sizeof header);
    if (header.nlmsg_len < sizeof header || header.nlmsg_len > bytes.size()) return std::nullopt;
    std::string_view payload = bytes.substr(sizeof header, header.nlmsg_len - sizeof header);
    bytes.remove_prefix(std::min<std::size_t>(NLMSG_ALIGN(header.nlmsg_len), bytes.size()));
    if (header.nlmsg_type == NLMSG_DONE) {
      batch.done = true;
    } else if (header.nlmsg_type == SOCK_DIAG_BY_FAMILY) {
      inet_diag_msg message;
      if (payload.size() < sizeof message) return std::nullopt;
      std::memcpy(&message, payload.data(), sizeof message);
      if (message.idiag_family != AF_INET && message.idiag_family != AF_INET6) return std::nullopt;
      auto ipv6_only = ipv6_only_attribute(payload.substr(std::min(NLMSG_ALIGN(sizeof message), payload.size())));
      if (!ipv6_only) return std::nullopt;
      bool ipv6 = message.idiag_family == AF_INET6;
      // An IPv6-only socket takes no IPv4 connection, whatever address it is bound to.
      bool listening =
          message.idiag_state == TCP_LISTEN && ntohs(message.id.idiag_sport) == port && !(ipv6 && *ipv6_only);
      if (listening && address_takes_loopback(reinterpret_cast<const std::uint8_t*>(message.id.idiag_src), ipv6)) {
        batch.listeners.push_back({message.idiag_uid, message.idiag_inode});
      }
    } else {
      return std::nullopt;  // NLMSG_ERROR and anything else
    }
  }
  return batch;
}

std::optional<std::vector<PortListener>> diag_listeners(std::uint16_t port) {
  int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::nullopt;
  // The kernel answers at once; the limit only keeps a wedged socket from blocking the caller.
  timeval limit{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::vector<PortListener> out;
  bool ok = run_dump(fd, AF_INET, port, 1, out) && run_dump(fd, AF_INET6, port, 2, out);
  ::close(fd);
  if (!ok) return std::nullopt;
  return out;
}

std::optional<std::vector<PortListener>> parse_socket_table(std::string_view text, std::uint16_t port,
                                                            const std::vector<PortListener>& ipv4_listeners) {
  std::vector<PortListener> out;
  auto nl = text.find('\n');
  if (nl == std::string_view::npos) return text.empty() ? std::nullopt : std::optional(out);
  text.remove_prefix(nl + 1);  // the header line
  while (!text.empty()) {
    nl = text.find('\n');
    auto line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (line.find_first_not_of(' ') == std::string_view::npos) continue;
    // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
    std::array<std::string_view, 10> fields;
    for (auto& f : fields) f = next_field(line);
    if (fields[9].empty()) return std::nullopt;
    auto local = fields[1];
    auto colon = local.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto local_port = parse_number<std::uint16_t>(local.substr(colon + 1), 16);
    auto address = local.substr(0, colon);
    auto loopback = takes_loopback(address);
    auto uid = parse_number<std::uint32_t>(fields[7], 10);
    auto inode = parse_number<std::uint64_t>(fields[9], 10);
    if (!local_port || !loopback || !uid || !inode || fields[3].size() != 2) return std::nullopt;
    // A dual-stack wildcard and an IPv4 listener share a port only when one
    // owner holds both, so a wildcard beside another owner's is IPv6-only.
    bool ipv6_only =
        address.size() == 32 && address.find_first_not_of('0') == std::string_view::npos &&
        std::any_of(ipv4_listeners.begin(), ipv4_listeners.end(), [&](const PortListener& l) { return l.uid != *uid; });
    if (*local_port == port && fields[3] == kListenState && *loopback && !ipv6_only) out.push_back({*uid, *inode});
  }
  return out;
}

std::vector<PortListener> kernel_listeners_in(const std::filesystem::path& proc_net, std::uint16_t port) {
  // The IPv6 table is read first: an IPv4 listener that the later read shows
  // proves that no other owner's dual-stack wildcard listened at that moment,
  // so the wildcards it discounts were IPv6-only or gone by then.
  auto v6_text = files::read_all(proc_net / "tcp6");
  if (!v6_text && v6_text.error() != std::errc::no_such_file_or_directory) return {};
  auto v4_text = files::read_all(proc_net / "tcp");
  if (!v4_text) return {};
  auto out = parse_socket_table(*v4_text, port);
  if (!out) return {};
  if (!v6_text) return *out;
  auto v6 = parse_socket_table(*v6_text, port, *out);
  if (!v6) return {};
  out->insert(out->end(), v6->begin(), v6->end());
  return *out;
}

std::vector<PortListener> kernel_listeners(std::uint16_t port) {
  if (auto listeners = diag_listeners(port)) return *listeners;
  return kernel_listeners_in("/proc/net", port);
}

bool process_holds_socket_in(const std::filesystem::path& proc, std::uint32_t pid, std::uint64_t inode) {
  auto dir_path = proc / std::to_string(pid) / "fd";
  DIR* dir = ::opendir(dir_path.c_str());
  if (!dir) return false;
  const std::string wanted = "socket:[" + std::to_string(inode) + "]";
  int dir_fd = ::dirfd(dir);
  bool found = false;
  char target[64];
  while (!found) {
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (!entry) break;
    if (entry->d_name[0] == '.') continue;
    ssize_t n = ::readlinkat(dir_fd, entry->d_name, target, sizeof target);
    found = n > 0 && std::string_view(target, static_cast<std::size_t>(n)) == wanted;
  }
  ::closedir(dir);
  return found;
}

bool process_holds_socket(std::uint32_t pid, std::uint64_t inode) {
  return process_holds_socket_in("/proc", pid, inode);
}

}  // namespace pelorin::desktop
