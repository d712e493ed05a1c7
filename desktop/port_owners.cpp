#include "desktop/port_owners.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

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
  // Example: "  ab cd" returns "ab" and leaves " cd" in `line`.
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
  // The whole field must be consumed, and a value too large for T fails: "11E4" in base 16 gives
  // 4580, while "10000" does not fit a uint16_t.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Whether the table's local address (hex, as the kernel prints it) takes
// connections to 127.0.0.1. The kernel prints each 32-bit word of the address
// as the number its bytes form in this machine's order, so the words are put
// back into memory as they are and compared with the addresses in network order.
std::optional<bool> takes_loopback(std::string_view hex) {
  // Eight hex digits make an IPv4 address, thirty-two an IPv6 one.
  if (hex.size() != 8 && hex.size() != 32) return std::nullopt;
  std::array<std::uint32_t, 4> words{};
  for (std::size_t i = 0; i * 8 < hex.size(); ++i) {
    auto word = parse_number<std::uint32_t>(hex.substr(i * 8, 8), 16);
    if (!word) return std::nullopt;
    words[i] = *word;
  }
  const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
  if (hex.size() == 8) return words[0] == loopback || words[0] == htonl(INADDR_ANY);
  in6_addr addr{};
  std::memcpy(&addr, words.data(), sizeof addr);
  if (IN6_IS_ADDR_UNSPECIFIED(&addr)) return true;
  // The v4-mapped form carries the IPv4 address in its last word.
  return IN6_IS_ADDR_V4MAPPED(&addr) && words[3] == loopback;
}

}  // namespace

std::optional<std::vector<PortListener>> parse_socket_table(std::string_view text, std::uint16_t port) {
  std::vector<PortListener> out;
  auto nl = text.find('\n');
  // Empty text fails; a lone header line without a newline gives an empty list.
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
    // A row with fewer than ten fields fails the table.
    if (fields[9].empty()) return std::nullopt;
    auto local = fields[1];
    auto colon = local.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto local_port = parse_number<std::uint16_t>(local.substr(colon + 1), 16);
    auto loopback = takes_loopback(local.substr(0, colon));
    auto uid = parse_number<std::uint32_t>(fields[7], 10);
    auto inode = parse_number<std::uint64_t>(fields[9], 10);
    // These checks run on every row, so one bad row fails the table even when its port would not
    // match.
    if (!local_port || !loopback || !uid || !inode || fields[3].size() != 2) return std::nullopt;
    if (*local_port == port && fields[3] == kListenState && *loopback) out.push_back({*uid, *inode});
  }
  return out;
}

std::vector<PortListener> kernel_listeners_in(const std::filesystem::path& proc_net, std::uint16_t port) {
  std::vector<PortListener> out;
  for (const char* table : {"tcp", "tcp6"}) {
    auto text = files::read_all(proc_net / table);
    if (!text) {
      // Only a missing tcp6 is tolerated. Any other failure also drops the listeners already
      // gathered from tcp.
      if (text.error() == std::errc::no_such_file_or_directory && std::string_view(table) == "tcp6") continue;
      return {};
    }
    auto listeners = parse_socket_table(*text, port);
    if (!listeners) return {};
    out.insert(out.end(), listeners->begin(), listeners->end());
  }
  return out;
}

std::vector<PortListener> kernel_listeners(std::uint16_t port) { return kernel_listeners_in("/proc/net", port); }

bool process_holds_socket_in(const std::filesystem::path& proc, std::uint32_t pid, std::uint64_t inode) {
  auto dir_path = proc / std::to_string(pid) / "fd";
  DIR* dir = ::opendir(dir_path.c_str());
  if (!dir) return false;
  const std::string wanted = "socket:[" + std::to_string(inode) + "]";
  int dir_fd = ::dirfd(dir);
  bool found = false;
  // readlinkat adds no terminator, so only the first n bytes are compared; a socket link is far
  // shorter than 64 bytes.
  char target[64];
  while (!found) {
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (!entry) break;
    // Skips . and .., which are not descriptor links.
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
