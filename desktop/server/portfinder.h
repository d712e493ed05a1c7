// Locating this user's Loomhall server on 127.0.0.1 and building its addresses.
//
// A server counts only when it provably belongs to the user running the shell:
// through the private port file in the state folder and through the kernel's
// table of who listens on the port (port_owners.h). Everything here may be
// called from any thread; every failure reads as "no server".
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/fd.h"
#include "desktop/server/port_owners.h"

namespace pelorin::desktop {

inline constexpr std::uint16_t kDefaultServerPort = 4580;
inline constexpr std::uint16_t kFallbackServerPorts[] = {4590, 4600, 4610, 4620, 4630, 4640, 4650, 4660};

// The `port` and `pid` members of the server's port file.
struct ServerStateFile {
  std::uint16_t port = 0;
  std::uint32_t pid = 0;
};

// Where a server started by the shell must listen.
struct ServerPortChoice {
  static constexpr std::uint16_t kDefault = 0;      // no port settings: the server takes 4580
  static constexpr std::uint16_t kAlternate = 1;    // LH_PORT=port, LH_BROKER_PORT=broker_port
  static constexpr std::uint16_t kAlreadyOurs = 2;  // this user's server already holds 4580
  std::uint16_t kind = kDefault;
  std::uint16_t port = 0;
  std::uint16_t broker_port = 0;
  bool operator==(const ServerPortChoice&) const = default;
};

// $HOME/.loomhall, else $USERPROFILE/.loomhall, else the relative ".loomhall".
std::filesystem::path server_state_dir();
std::filesystem::path state_dir_from(const std::optional<std::string>& home,
                                     const std::optional<std::string>& userprofile);

// A port file holds a few numbers; a larger one is not the server's.
inline constexpr std::size_t kMaxPortFileBytes = 4096;

// The text of `dir`/port when the folder and file are private to this user and
// the file holds at most kMaxPortFileBytes, else none.
std::optional<std::string> port_file_trusted(const std::filesystem::path& dir);
std::optional<ServerStateFile> parse_server_state_file(std::string_view text);

// True when a listening socket can be opened on 127.0.0.1:`port` right now.
bool port_is_free(std::uint16_t port);

// True when the kernel shows at least one listener on `port` and all belong to `uid`.
bool port_listeners_all_ours(std::uint16_t port, std::uint32_t uid);

// The questions the port logic asks of the system; replaced in tests.
class PortProbes {
 public:
  virtual ~PortProbes() = default;
  virtual bool port_is_free(std::uint16_t port) = 0;
  virtual std::vector<PortListener> listeners(std::uint16_t port) = 0;
  virtual bool holds_socket(std::uint32_t pid, std::uint64_t inode) = 0;
  virtual void sleep(std::chrono::milliseconds duration) = 0;
};
PortProbes& system_port_probes();

// The port decision for a server the shell starts. Empties the port cache.
// A port counts as free only when no other account's listener shows on it
// either, so that the owner check, which reads the same listeners, finds a
// server started there to be this user's.
ServerPortChoice choose_server_ports();
ServerPortChoice choose_server_ports_with(PortProbes& probes, std::optional<std::uint16_t> file_port,
                                          std::uint32_t uid);

// Whether this user's server is known, and its port; looked up afresh when the
// stored answer is `max_age` old or older.
std::pair<bool, std::uint16_t> cached_server_port(std::chrono::steady_clock::duration max_age);
// One uncached lookup: `port_text` is the trusted port file's text (none when
// absent or untrusted), `port_file_exists` whether any entry named `port` exists.
std::pair<bool, std::uint16_t> look_up_server_port(PortProbes& probes, const std::optional<std::string>& port_text,
                                                   bool port_file_exists, std::uint32_t uid);
// Forgets the stored answer so that the next lookup looks afresh.
void clear_server_port_cache();

inline constexpr std::chrono::milliseconds kServerPortMaxAge{2000};
inline constexpr std::chrono::milliseconds kTicketServerPortMaxAge{250};

// "127.0.0.1:{port}" of this user's server, or none.
std::optional<std::string> server_host_port(std::chrono::milliseconds max_age = kServerPortMaxAge);
// "http://127.0.0.1:{port}", or none.
std::optional<std::string> server_base_url(std::chrono::milliseconds max_age = kServerPortMaxAge);
// "http://localhost:4580" when this user's server listens on 4580, else none.
std::optional<std::string> server_localhost_url();
// The base URL followed directly by `path` (which begins with "/"), or none.
std::optional<std::string> server_url(std::string_view path);
// server_url(path) when it forms a valid absolute URL for a window, else none.
std::optional<std::string> server_page_url(std::string_view path);
// True when `url` is http://127.0.0.1:{port} followed by nothing or a path, query or fragment
// without white space or control characters.
bool is_absolute_server_url(std::string_view url);
// How long server_is_up waits for the server to take a connection.
inline constexpr std::chrono::milliseconds kServerUpTimeout{300};

// A connection made to this user's server, and the "127.0.0.1:{port}" it was made to.
struct ServerConnection {
  UniqueFd socket;
  std::string host_port;
};
// Connects to this user's server (known with kServerPortMaxAge) within
// `timeout`; none when no server is known or none takes the connection.
std::optional<ServerConnection> connect_to_server(std::chrono::milliseconds timeout);
// True when this user's server is known and accepts a connection within
// kServerUpTimeout (the connection is closed at once).
bool server_is_up();

}  // namespace pelorin::desktop
