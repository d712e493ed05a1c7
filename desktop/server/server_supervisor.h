// Starting this user's Loomhall server and keeping a packaged one running.
//
// In a packaged bundle the resources folder holds node/node and
// app/server/index.mjs: a supervisor thread starts the server, waits for it and
// restarts it by its exit code. Without them (a development run) the
// development server of the checkout is started once through a login shell.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/server/portfinder.h"

namespace pelorin::desktop {

struct PackagedServerPaths {
  std::filesystem::path node;    // <resources>/node/node
  std::filesystem::path script;  // <resources>/app/server/index.mjs
};

// Both files of a packaged server under `resources_dir`, or none.
std::optional<PackagedServerPaths> packaged_server_paths(const std::filesystem::path& resources_dir);

// Starts the server once per launch (see above) and returns at once.
// `resources_dir` is the bundle's Contents/Resources folder.
void start_server(const std::filesystem::path& resources_dir);

// The folder of the development checkout whose bin/loomhall the development road runs.
std::filesystem::path development_checkout();
// The zsh command text of the development road for `choice`.
std::string development_start_command(const ServerPortChoice& choice, const std::filesystem::path& checkout);

// True while `dir`/release-update.json says an update began less than 15 minutes ago.
bool update_pending(const std::filesystem::path& state_dir);
bool update_pending_text(std::string_view text, double now_ms);

// The state folder of a packaged server: the home folder (HOME, else the user
// database) or ".", joined with ".loomhall".
std::filesystem::path packaged_state_dir();

struct SupervisorInput {
  std::filesystem::path state_dir;
  std::filesystem::path script;
  std::filesystem::path node;
};

// The supervisor's view of the world; the real one runs the server, tests script it.
class SupervisorHost {
 public:
  virtual ~SupervisorHost() = default;
  virtual bool server_is_up() = 0;
  virtual bool update_pending() = 0;
  virtual ServerPortChoice choose_server_ports() = 0;
  virtual void sleep(std::chrono::milliseconds duration) = 0;
  virtual std::chrono::steady_clock::time_point monotonic_now() = 0;
  virtual std::chrono::system_clock::time_point wall_now() = 0;
  // Modification time of rescue/stopped, or none when it is missing.
  virtual std::optional<std::chrono::system_clock::time_point> stop_marker_time() = 0;
  // Runs the server to its end with the port settings of `choice` and returns
  // its exit code (1 when a signal ended it), or none when the log cannot be
  // opened or the server cannot be started.
  virtual std::optional<int> run_server(const ServerPortChoice& choice) = 0;
  // The line about a stop that nobody asked for.
  virtual void report_unasked_stop(int code) = 0;
};

// Runs `hook` on the supervisor's thread each time a server it started has
// ended (the stored server address is forgotten first), before a new start is
// decided; replaces the hook set before. Any thread.
void on_server_ended(std::function<void()> hook);

// The supervision loop; returns when supervision ends (a stop was asked for,
// or the server cannot be run).
void supervise(SupervisorHost& host);

// The thread body for the real server.
void server_supervisor_thread(SupervisorInput input);

// The line written into server.log before a start on an alternate port.
std::string alternate_port_log_line(const ServerPortChoice& choice);

}  // namespace pelorin::desktop
