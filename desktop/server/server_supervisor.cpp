/*
 * Starts the Loomhall server and keeps it running. supervise loops through a SupervisorHost: it
 * waits while some server answers or an update is pending, chooses ports, runs the server through
 * a login zsh, and then reads the exit code as a restart request, a stop, or a crash with
 * back-off. When a run ends, the port cache is cleared and the single hook set by on_server_ended
 * is called; the mutex guards that hook, which is shared between threads. start_server puts a
 * packaged build under a detached supervisor thread and gives a development checkout one
 * unsupervised background start.
 */
#include "desktop/server/server_supervisor.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "common/files.h"
#include "common/json.h"
#include "common/log.h"
#include "common/process.h"
#include "desktop/detached_thread.h"
#include "desktop/shell_log.h"
#include "desktop/system_paths.h"

#ifndef PELORIN_LOOMHALL_CHECKOUT
// With no checkout defined at build time, development_checkout returns an empty path.
#define PELORIN_LOOMHALL_CHECKOUT ""
#endif

namespace pelorin::desktop {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

// This exit code restarts the server at once and clears the crash count.
constexpr int kRestartRequested = 75;
constexpr int kQuickCrashLimit = 4;

// lstat does not follow links, so a dangling symbolic link still counts as present.
bool entry_exists(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

// These exit codes count as a stop, not a crash; supervise then decides whether the stop was asked
// for.
bool is_stop_code(int code) { return code == 0 || code == 130 || code == 143; }

struct ServerEndHook {
  std::mutex mutex;
  std::function<void()> hook;
};
ServerEndHook& server_end_hook() {
  static ServerEndHook hook;
  return hook;
}

// The server's address is looked up afresh from now on: its port may be
// another user's within milliseconds. Then whoever follows the server hears of it.
void report_server_end() {
  clear_server_port_cache();
  auto& end = server_end_hook();
  std::function<void()> hook;
  {
    std::lock_guard lock(end.mutex);
    // The hook is copied under the lock and called after the lock is released, so it may call
    // on_server_ended itself without deadlock.
    hook = end.hook;
  }
  if (hook) hook();
}

// Everything of our environment except the variables the start sets itself.
std::vector<std::string> server_environment(const ServerPortChoice& choice, const std::string& exe) {
  std::vector<std::string> env;
  for (auto& entry : process::current_environment()) {
    // Without "=", find returns npos and the whole entry becomes the name.
    auto name = std::string_view(entry).substr(0, entry.find('='));
    // LH_PORT and LH_BROKER_PORT are dropped only for an alternate choice; for other kinds,
    // inherited values pass through.
    if (name == "LH_PACKAGED" || name == "PELORIN_APP_EXE" ||
        (choice.kind == ServerPortChoice::kAlternate && (name == "LH_PORT" || name == "LH_BROKER_PORT"))) {
      continue;
    }
    env.push_back(std::move(entry));
  }
  if (choice.kind == ServerPortChoice::kAlternate) {
    env.push_back("LH_PORT=" + std::to_string(choice.port));
    env.push_back("LH_BROKER_PORT=" + std::to_string(choice.broker_port));
  }
  env.push_back("LH_PACKAGED=1");
  env.push_back("PELORIN_APP_EXE=" + exe);
  return env;
}

class SystemSupervisorHost final : public SupervisorHost {
 public:
  explicit SystemSupervisorHost(SupervisorInput input) : input_(std::move(input)) {
    // If the executable path is unknown, PELORIN_APP_EXE is passed empty.
    if (auto exe = own_executable_path()) exe_ = exe->string();
  }

  bool server_is_up() override { return desktop::server_is_up(); }
  bool update_pending() override { return desktop::update_pending(input_.state_dir); }
  ServerPortChoice choose_server_ports() override { return desktop::choose_server_ports(); }
  void sleep(milliseconds d) override { std::this_thread::sleep_for(d); }
  std::chrono::steady_clock::time_point monotonic_now() override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point wall_now() override { return std::chrono::system_clock::now(); }

  // The wall-clock modification time of rescue/stopped, or none if stat fails. supervise compares
  // it with the wall time at which the run began.
  std::optional<std::chrono::system_clock::time_point> stop_marker_time() override {
    struct stat st{};
    if (::stat((input_.state_dir / "rescue" / "stopped").c_str(), &st) != 0) return std::nullopt;
    auto since_epoch = seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
  }

  std::optional<int> run_server(const ServerPortChoice& choice) override {
    auto log_path = input_.state_dir / "server.log";
    int log_fd = ::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (log_fd < 0) return std::nullopt;
    // A second descriptor for the same open file, so stdout and stderr share one append offset and
    // each can be closed on its own.
    int err_fd = ::fcntl(log_fd, F_DUPFD_CLOEXEC, 0);
    if (err_fd < 0) {
      ::close(log_fd);
      return std::nullopt;
    }
    if (choice.kind == ServerPortChoice::kAlternate) (void)files::write_all(log_fd, alternate_port_log_line(choice));
    process::SpawnOptions options;
    options.program = system_paths().zsh.string();
    // The login shell loads the user's profile, then exec replaces it with node: $0 is the node
    // path and $@ is the script.
    options.argv = {options.program, "-lc", "exec \"$0\" \"$@\"", input_.node.string(), input_.script.string()};
    options.env = server_environment(choice, exe_);
    // Two levels above the script: for resources/app/server/index.mjs this is resources/app.
    options.cwd = input_.script.parent_path().parent_path().string();
    options.stdout_fd = log_fd;
    options.stderr_fd = err_fd;
    auto child = process::spawn(options);
    ::close(log_fd);
    ::close(err_fd);
    if (!child) return std::nullopt;
    auto status = process::wait_for(*child);
    // Runs whether or not the wait succeeded, and before the code is returned.
    report_server_end();
    // A failed wait or a missing exit code both count as code 1, a crash.
    if (!status) return 1;
    return status->code.value_or(1);
  }

  void report_unasked_stop(int code) override {
    shell_log("server stopped (" + std::to_string(code) +
            ") without a stop being asked for: starting it again");
  }

 private:
  SupervisorInput input_;
  std::string exe_;
};

// Waits while some server answers or an update is pending; returns once three
// polls in a row (15 s) found neither. Returns true when it had to wait.
bool wait_while_busy(SupervisorHost& host) {
  auto busy = [&] { return host.server_is_up() || host.update_pending(); };
  if (!busy()) return false;
  int quiet_polls = 0;
  while (quiet_polls < 3) {
    host.sleep(seconds(5));
    // Any busy poll resets the count, so the three quiet polls must come in a row.
    quiet_polls = busy() ? 0 : quiet_polls + 1;
  }
  return true;
}

}  // namespace

// Example: "res" becomes "/cwd/res", giving /cwd/res/node/node and /cwd/res/app/server/index.mjs.
// Returns none if either entry is missing or the path cannot be made absolute.
std::optional<PackagedServerPaths> packaged_server_paths(const fs::path& resources_dir) {
  // Absolute, because the server runs in a working folder of its own.
  std::error_code ec;
  auto resources = fs::absolute(resources_dir, ec);
  if (ec) return std::nullopt;
  PackagedServerPaths paths{resources / "node" / "node", resources / "app" / "server" / "index.mjs"};
  if (!entry_exists(paths.node) || !entry_exists(paths.script)) return std::nullopt;
  return paths;
}

fs::path development_checkout() { return PELORIN_LOOMHALL_CHECKOUT; }

// For {kAlternate, 4590, 4591}, the command begins "export LH_PORT=4590 LH_BROKER_PORT=4591; ".
// Other kinds add no prefix.
std::string development_start_command(const ServerPortChoice& choice, const fs::path& checkout) {
  std::string prefix;
  if (choice.kind == ServerPortChoice::kAlternate) {
    prefix = "export LH_PORT=" + std::to_string(choice.port) + " LH_BROKER_PORT=" +
             std::to_string(choice.broker_port) + "; ";
  }
  // The state folder is made private (0700) so that the server's port file in it is trusted.
  return prefix + "mkdir -p -m 700 \"$HOME/.loomhall\"; nohup \"" + checkout.string() +
         "/bin/loomhall\" --no-open >> \"$HOME/.loomhall/server.log\" 2>&1 &";
}

// An update is pending when "pending" is an object whose numeric "at" is less than 900000 ms
// before now_ms. For example, now 1,000,000 and at 200,000 differ by 800,000, so it is pending. An
// "at" in the future also counts.
bool update_pending_text(std::string_view text, double now_ms) {
  auto doc = json::parse(text);
  if (!doc) return false;
  const auto* pending = json::member(*doc, "pending");
  if (!pending || !pending->is_object()) return false;
  auto at = json::get_number(*pending, "at");
  if (!at) return false;
  return now_ms - *at < 900000.0;
}

bool update_pending(const fs::path& state_dir) {
  auto text = files::read_all(state_dir / "release-update.json");
  if (!text) return false;
  return update_pending_text(*text, static_cast<double>(log::now_millis()));
}

// Uses HOME first, then the password database's home folder for this uid, then ./.loomhall.
fs::path packaged_state_dir() {
  if (auto home = home_variable()) return fs::path(*home) / ".loomhall";
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir) / ".loomhall";
  return fs::path(".") / ".loomhall";
}

std::string alternate_port_log_line(const ServerPortChoice& choice) {
  return "[pelorin] 127.0.0.1:4580 is held by another user's Pelorin (or not provably this user's): starting this "
         "user's on " +
         std::to_string(choice.port) + " (broker " + std::to_string(choice.broker_port) + ")\n";
}

// Replaces any earlier hook. The hook runs on the thread that ran the server, each time a run
// ends.
void on_server_ended(std::function<void()> hook) {
  auto& end = server_end_hook();
  std::lock_guard lock(end.mutex);
  end.hook = std::move(hook);
}

void supervise(SupervisorHost& host) {
  int starts = 0;
  for (;;) {
    // Watch: a server that answers (ours, started elsewhere) or an update in progress stops a start.
    while (wait_while_busy(host)) starts = 1;
    auto choice = host.choose_server_ports();
    // This user's server already holds 4580, so look again in two seconds; the watch above waits
    // for as long as it answers.
    if (choice.kind == ServerPortChoice::kAlreadyOurs) {
      host.sleep(seconds(2));
      continue;
    }
    ++starts;
    auto started = host.monotonic_now();
    auto started_wall = host.wall_now();
    auto code = host.run_server(choice);
    // None means the log could not be opened or the spawn failed, and supervision ends.
    if (!code) return;
    if (*code == kRestartRequested) {
      starts = 0;
      continue;
    }
    if (is_stop_code(*code)) {
      if (!host.update_pending()) {
        auto marker = host.stop_marker_time();
        // A stop marker written since this run began means the stop was asked for, so supervision
        // ends.
        if (marker && *marker >= started_wall) return;
        bool up = false;
        // Otherwise, give a server started elsewhere up to 15 seconds to answer before calling the
        // stop unasked and starting again.
        for (int i = 0; i < 15 && !up; ++i) {
          up = host.server_is_up();
          if (!up) host.sleep(seconds(1));
        }
        if (!up) host.report_unasked_stop(*code);
      }
      // This is also reached when an update is pending; the watch then waits for it to finish.
      starts = 0;
      continue;
    }
    // A crash: quick ones back off, the fifth quick one in a row pauses for five minutes.
    if (host.monotonic_now() - started >= seconds(10)) {
      starts = 0;
      host.sleep(seconds(2));
    } else if (starts <= kQuickCrashLimit) {
      host.sleep(seconds(2));
    } else {
      host.sleep(seconds(300));
      starts = 0;
    }
  }
}

void server_supervisor_thread(SupervisorInput input) {
  (void)files::create_directories(input.state_dir, 0700);
  SystemSupervisorHost host(std::move(input));
  supervise(host);
}

void start_server(const fs::path& resources_dir) {
  if (auto paths = packaged_server_paths(resources_dir)) {
    SupervisorInput input{packaged_state_dir(), paths->script, paths->node};
    spawn_detached_or_die("", [input = std::move(input)] { server_supervisor_thread(input); });
    return;
  }
  // In development, a server that answers or already holds 4580 means nothing is started.
  if (server_is_up()) return;
  auto choice = choose_server_ports();
  if (choice.kind == ServerPortChoice::kAlreadyOurs) return;
  process::SpawnOptions options;
  options.program = system_paths().zsh.string();
  options.argv = {options.program, "-lc", development_start_command(choice, development_checkout())};
  options.stdin_fd = 0;
  options.stdout_fd = 1;
  options.stderr_fd = 2;
  // The login shell puts the server in the background and ends at once; it is reaped so
  // that it does not linger as a zombie.
  if (auto child = process::spawn(options)) {
    pid_t pid = *child;
    // Waiting on a detached thread keeps start_server from blocking.
    spawn_detached_or_die("", [pid] { (void)process::wait_for(pid); });
  }
}

}  // namespace pelorin::desktop
