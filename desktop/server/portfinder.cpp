#include "desktop/server/portfinder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "common/files.h"
#include "common/json.h"
#include "common/tcp_listen.h"
#include "common/utf8.h"
#include "desktop/server/loopback.h"

namespace pelorin::desktop {
namespace {

using Clock = std::chrono::steady_clock;

std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// An unsigned 32-bit decimal with an optional leading "+".
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// True when no listener runs as another user than `uid` (also when there is none).
bool none_foreign(const std::vector<PortListener>& listeners, std::uint32_t uid) {
  return std::all_of(listeners.begin(), listeners.end(), [&](const PortListener& l) { return l.uid == uid; });
}

// True when there is at least one listener and every one runs as `uid`.
bool all_run_as(const std::vector<PortListener>& listeners, std::uint32_t uid) {
  return !listeners.empty() && none_foreign(listeners, uid);
}

bool usable_alternate(std::uint32_t port) { return port >= 1024 && port <= 65531; }

// Whether a server of `uid` may take `port` and then be found by the owner
// check, which reads the same listeners: no other account's listener shows on
// it, and either one of ours does or a listening socket can be opened there.
// A port that can be bound although another account's listener shows on it
// (an IPv6-only wildcard where the kernel's tables cannot say so, or one that
// came meanwhile) is not taken: until an IPv4 listener of ours shows beside
// it the owner check counts it, and a server there need not listen on IPv4.
bool port_usable(PortProbes& probes, std::uint16_t port, std::uint32_t uid) {
  auto list = probes.listeners(port);
  return none_foreign(list, uid) && (!list.empty() || probes.port_is_free(port));
}

class SystemProbes final : public PortProbes {
 public:
  bool port_is_free(std::uint16_t port) override { return desktop::port_is_free(port); }
  std::vector<PortListener> listeners(std::uint16_t port) override { return kernel_listeners(port); }
  bool holds_socket(std::uint32_t pid, std::uint64_t inode) override { return process_holds_socket(pid, inode); }
  void sleep(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
};

struct PortCache {
  std::mutex mutex;
  std::optional<Clock::time_point> checked_at;
  bool ok = false;
  std::uint16_t port = 0;
};

PortCache& port_cache() {
  static PortCache cache;
  return cache;
}

std::optional<std::uint16_t> trusted_file_port() {
  auto text = port_file_trusted(server_state_dir());
  if (!text) return std::nullopt;
  auto parsed = parse_server_state_file(*text);
  if (!parsed) return std::nullopt;
  return parsed->port;
}

}  // namespace

std::filesystem::path state_dir_from(const std::optional<std::string>& home,
                                     const std::optional<std::string>& userprofile) {
  if (home) return std::filesystem::path(*home) / ".loomhall";
  if (userprofile) return std::filesystem::path(*userprofile) / ".loomhall";
  return ".loomhall";
}

std::filesystem::path server_state_dir() { return state_dir_from(env_value("HOME"), env_value("USERPROFILE")); }

std::optional<std::string> port_file_trusted(const std::filesystem::path& dir) {
  auto file = dir / "port";
  struct stat fst{}, dst{};
  if (::lstat(file.c_str(), &fst) != 0 || ::stat(dir.c_str(), &dst) != 0) return std::nullopt;
  uid_t me = ::getuid();
  bool trusted = dst.st_uid == me && (dst.st_mode & 022) == 0 && S_ISREG(fst.st_mode) && fst.st_uid == me &&
                 (fst.st_mode & 077) == 0 && fst.st_size <= static_cast<off_t>(kMaxPortFileBytes);
  if (!trusted) return std::nullopt;
  // Opened without following links so that a swap after the check is not read either;
  // a file that has grown past the limit since is not read to its end.
  int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[4096];
  for (;;) {
    if (text.size() > kMaxPortFileBytes) {
      ::close(fd);
      return std::nullopt;
    }
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!utf8::is_valid(text)) return std::nullopt;
  return text;
}

std::optional<ServerStateFile> parse_server_state_file(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto port = json::get_integer<std::uint16_t>(*doc, "port");
  auto pid = json::get_integer<std::uint32_t>(*doc, "pid");
  if (!port || !pid || *port == 0 || *pid == 0) return std::nullopt;
  return ServerStateFile{*port, *pid};
}

bool port_is_free(std::uint16_t port) {
  auto listener = tcp::listen_loopback(tcp::Loopback::ipv4, port, tcp::Blocking::blocking);
  if (!listener) return false;
  ::close(*listener);
  return true;
}

bool port_listeners_all_ours(std::uint16_t port, std::uint32_t uid) { return all_run_as(kernel_listeners(port), uid); }

PortProbes& system_port_probes() {
  static SystemProbes probes;
  return probes;
}

ServerPortChoice choose_server_ports_with(PortProbes& probes, std::optional<std::uint16_t> file_port,
                                          std::uint32_t uid) {
  // 4580 is free only when the owner check will find no other account's
  // listener there either (see port_usable).
  auto list = probes.listeners(kDefaultServerPort);
  if (none_foreign(list, uid) && probes.port_is_free(kDefaultServerPort)) return {};
  if (list.empty()) {
    probes.sleep(std::chrono::milliseconds(500));
    list = probes.listeners(kDefaultServerPort);
  }
  if (all_run_as(list, uid)) return {ServerPortChoice::kAlreadyOurs, 0, 0};

  std::vector<std::uint32_t> candidates;
  if (file_port && *file_port != kDefaultServerPort && usable_alternate(*file_port)) candidates.push_back(*file_port);
  for (auto p : kFallbackServerPorts) {
    if (usable_alternate(p)) candidates.push_back(p);
  }
  auto usable = [&](std::uint32_t q) { return port_usable(probes, static_cast<std::uint16_t>(q), uid); };
  for (auto p : candidates) {
    if (usable(p) && usable(p + 1) && usable(p + 4)) {
      return {ServerPortChoice::kAlternate, static_cast<std::uint16_t>(p), static_cast<std::uint16_t>(p + 1)};
    }
  }
  return {};
}

void clear_server_port_cache() {
  auto& cache = port_cache();
  std::lock_guard lock(cache.mutex);
  cache.checked_at.reset();
}

ServerPortChoice choose_server_ports() {
  auto choice = choose_server_ports_with(system_port_probes(), trusted_file_port(), ::getuid());
  clear_server_port_cache();
  return choice;
}

std::pair<bool, std::uint16_t> look_up_server_port(PortProbes& probes, const std::optional<std::string>& port_text,
                                                   bool port_file_exists, std::uint32_t uid) {
  auto all_ours = [&](std::uint16_t port) { return all_run_as(probes.listeners(port), uid); };
  if (port_text) {
    auto file = parse_server_state_file(*port_text);
    if (!file) return {false, 0};
    if (file->port == kDefaultServerPort) return {all_ours(kDefaultServerPort), kDefaultServerPort};
    auto list = probes.listeners(file->port);
    // The server named in the file must be the one process listening there.
    bool ok = list.size() == 1 && list[0].uid == uid && probes.holds_socket(file->pid, list[0].inode);
    return {ok, file->port};
  }
  // An untrusted port file hides every server, the one on 4580 included.
  if (port_file_exists) return {false, 0};
  return {all_ours(kDefaultServerPort), kDefaultServerPort};
}

std::pair<bool, std::uint16_t> cached_server_port(Clock::duration max_age) {
  auto& cache = port_cache();
  {
    std::lock_guard lock(cache.mutex);
    if (cache.checked_at && Clock::now() - *cache.checked_at < max_age) return {cache.ok, cache.port};
  }
  auto dir = server_state_dir();
  auto text = port_file_trusted(dir);
  struct stat st{};
  bool exists = ::lstat((dir / "port").c_str(), &st) == 0;
  auto answer = look_up_server_port(system_port_probes(), text, exists, ::getuid());
  std::lock_guard lock(cache.mutex);
  cache.checked_at = Clock::now();
  cache.ok = answer.first;
  cache.port = answer.second;
  return answer;
}

std::optional<std::string> server_host_port(std::chrono::milliseconds max_age) {
  auto [ok, port] = cached_server_port(max_age);
  if (!ok) return std::nullopt;
  return "127.0.0.1:" + std::to_string(port);
}

std::optional<std::string> server_base_url(std::chrono::milliseconds max_age) {
  auto host = server_host_port(max_age);
  if (!host) return std::nullopt;
  return "http://" + *host;
}

std::optional<std::string> server_localhost_url() {
  auto [ok, port] = cached_server_port(kServerPortMaxAge);
  if (!ok || port != kDefaultServerPort) return std::nullopt;
  return std::string("http://localhost:4580");
}

std::optional<std::string> server_url(std::string_view path) {
  auto base = server_base_url();
  if (!base) return std::nullopt;
  return *base + std::string(path);
}

bool is_absolute_server_url(std::string_view url) {
  constexpr std::string_view kScheme = "http://127.0.0.1:";
  if (!url.starts_with(kScheme)) return false;
  auto rest = url.substr(kScheme.size());
  auto end = rest.find_first_of("/?#");
  auto port = parse_u32(rest.substr(0, end));
  if (!port || *port == 0 || *port > 65535 || rest.starts_with('+')) return false;
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f || c == '\\') return false;
  }
  return true;
}

std::optional<std::string> server_page_url(std::string_view path) {
  auto url = server_url(path);
  if (!url || !is_absolute_server_url(*url)) return std::nullopt;
  return url;
}

std::optional<ServerConnection> connect_to_server(std::chrono::milliseconds timeout) {
  auto host = server_host_port(kServerPortMaxAge);
  if (!host) return std::nullopt;
  UniqueFd socket(connect_loopback(*host, timeout));
  if (!socket) return std::nullopt;
  return ServerConnection{std::move(socket), std::move(*host)};
}

bool server_is_up() { return connect_to_server(kServerUpTimeout).has_value(); }

}  // namespace pelorin::desktop
