// The control socket ~/.loomhall/run/control.sock: this user's local server
// asks the shell to start one of the helper bundles of the application's
// helpers folder, waiting for it or not. One JSON request and one JSON line
// reply per connection.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::desktop {

inline constexpr std::string_view kControlHelper = "Pelorin (control).app";
inline constexpr int kMaxControlConnections = 4;
inline constexpr int kMaxBackgroundHelpers = 8;
// Thread names (Linux allows 15 bytes).
inline constexpr std::string_view kControlThreadName = "pelorin-control";
inline constexpr std::string_view kHelperWaitThreadName = "pelorin-hwait";

struct ControlPaths {
  std::filesystem::path run_dir;       // <home>/.loomhall/run
  std::filesystem::path socket;        // <home>/.loomhall/run/control.sock
  std::filesystem::path recorder_dir;  // <home>/.loomhall/recorder
};
// Paths under `home` ("/" when HOME is unset).
ControlPaths control_paths(const std::optional<std::string>& home);

// <exe>/../../Resources/app/helpers when it is a folder, else none.
std::optional<std::filesystem::path> helpers_folder_for_executable(const std::filesystem::path& exe);

struct ControlRequest {
  std::string helper = std::string(kControlHelper);
  std::vector<std::string> args;
  bool wait = true;
  std::optional<std::uint64_t> timeout_ms;
};

// The request fields of one JSON text; an error text ("not JSON") otherwise.
std::expected<ControlRequest, std::string> parse_control_request(std::string_view line);

// Clamps a waited helper's time-out to 1000..120000 ms; 30000 when absent.
std::chrono::milliseconds clamp_helper_timeout(std::optional<std::uint64_t> timeout_ms);

// True when `file` is an absolute path directly inside `recorder_dir`, without "..".
bool file_in_recorder_folder(std::string_view file, const std::filesystem::path& recorder_dir);

// The extra rules for the remote-control helper: the time-out to use or the error text.
std::expected<std::chrono::milliseconds, std::string> check_control_helper_args(
    const std::vector<std::string>& args, std::optional<std::uint64_t> timeout_ms,
    const std::filesystem::path& recorder_dir);

// The one regular file of a helper's Contents/MacOS folder, or none.
std::optional<std::filesystem::path> helper_executable(const std::filesystem::path& macos_dir);

// Reply lines (without the line feed), keys in sorted order.
std::string control_error_reply(std::string_view text);
std::string control_exit_reply(std::optional<int> code);
std::string control_pid_reply(pid_t pid);

// Process-wide counters of the control server.
struct ControlCounters {
  std::atomic<int> live_connections{0};
  std::atomic<int> background_helpers{0};
};
ControlCounters& control_counters();

// Decides and carries out one request line; the reply line (without "\n").
std::string handle_control_request(std::string_view line, const std::filesystem::path& helpers_dir,
                                   const std::filesystem::path& recorder_dir);

// The whole request line must arrive within this time, however it is spread.
inline constexpr std::chrono::milliseconds kControlRequestTimeLimit{10000};

// Serves one accepted connection and closes it.
void serve_control_connection(const std::filesystem::path& helpers_dir, const std::filesystem::path& recorder_dir,
                              int fd, std::chrono::milliseconds request_time_limit = kControlRequestTimeLimit);

// Binds the socket (private folder checked) and accepts for ever; returns
// only when the socket cannot be set up. `home`: $HOME or none.
void control_server_thread(std::optional<std::string> home, std::filesystem::path helpers_dir);

// Starts control_server_thread detached; a thread that cannot start is fatal.
void start_control_server(std::optional<std::string> home, std::filesystem::path helpers_dir);

}  // namespace pelorin::desktop
