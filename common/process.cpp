/*
 * Starts children through posix_spawn and reaps them with waitpid, either blocking or with a
 * deadline. spawn turns SpawnOptions into file actions and attributes. A registry of names set by
 * set_for_this_process_only is shared under one mutex with current_environment, so an inherited
 * environment leaves those variables out.
 */
#include "common/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "common/fd.h"

extern char** environ;

namespace pelorin::process {
namespace {

// The names set_for_this_process_only has set.
struct OwnVariables {
  // Held while the environment is read or changed, not just while names is touched.
  std::mutex mutex;
  std::vector<std::string> names;
};
OwnVariables& own_variables() {
  static OwnVariables own;
  return own;
}

// The pointers borrow from items, which must outlive the result unchanged. The final nullptr ends
// the argv or envp array.
std::vector<char*> c_strings(const std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (const auto& s : items) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::expected<pid_t, std::error_code> spawn(const SpawnOptions& options) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);

  // A negative descriptor opens the null device, read-only for stdin and write-only for the
  // others. Any other descriptor is copied onto the standard slot.
  auto route = [&](int from, int to) {
    if (from < 0) {
      posix_spawn_file_actions_addopen(&actions, to, "/dev/null", to == 0 ? O_RDONLY : O_WRONLY, 0);
    } else {
      posix_spawn_file_actions_adddup2(&actions, from, to);
    }
  };
  route(options.stdin_fd, 0);
  route(options.stdout_fd, 1);
  route(options.stderr_fd, 2);
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());
  // This follows the dup2 actions, so descriptors above 2 are closed only after being copied into
  // 0 to 2.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // Every signal except SIGKILL and SIGSTOP, which cannot be changed, is reset to its default. The
  // empty mask keeps the child from inheriting signals blocked in the calling thread.
  sigset_t all, none;
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  // new_session wins when both are set. A process group of 0 makes the child the leader of a group
  // named after its own pid.
  if (options.new_session) {
    flags |= POSIX_SPAWN_SETSID;
  } else if (options.new_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);

  std::vector<std::string> argv_items = options.argv.empty() ? std::vector<std::string>{options.program} : options.argv;
  auto argv = c_strings(argv_items);
  // An inherited environment leaves out what was set for this process only.
  std::vector<std::string> inherited;
  // The inherited copy is built only when options.env is absent. Both sources outlive the
  // posix_spawn call, as c_strings requires.
  if (!options.env) inherited = current_environment();
  auto envp = c_strings(options.env ? *options.env : inherited);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, options.program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns its error number instead of setting errno.
  if (rc != 0) return std::unexpected(std::error_code(rc, std::system_category()));
  return pid;
}

// A status that is neither an exit nor a death by signal leaves both fields empty.
ExitStatus decode_wait_status(int status) {
  ExitStatus out;
  if (WIFEXITED(status)) out.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) out.signal = WTERMSIG(status);
  return out;
}

std::expected<ExitStatus, std::error_code> wait_for(pid_t pid) {
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, 0);
    if (r == pid) return decode_wait_status(status);
    if (r < 0 && errno == EINTR) continue;
    // With no flags, waitpid returns only the pid or -1, so this path is a real error such as
    // ECHILD.
    return std::unexpected(std::error_code(errno, std::system_category()));
  }
}

std::expected<std::optional<ExitStatus>, std::error_code> wait_for(pid_t pid, std::chrono::milliseconds timeout) {
  using std::chrono::milliseconds;
  constexpr milliseconds kPollInterval{50};
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // If no process descriptor can be opened, the loop below sleeps in short steps instead.
  UniqueFd pidfd(open_pidfd(pid));
  for (;;) {
    int status = 0;
    // waitpid is tried before the deadline check, so a child that has already ended is collected
    // even with a zero timeout.
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return decode_wait_status(status);
    if (r < 0 && errno != EINTR) return std::unexpected(last_error());
    // The remaining time is rounded up, so 0.3 ms left gives a 1 ms wait rather than a busy loop.
    auto left = std::chrono::ceil<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    if (pidfd) {
      pollfd p{pidfd.get(), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    } else {
      std::this_thread::sleep_for(std::min(left, kPollInterval));
    }
  }
}

// pidfd_open sets close-on-exec itself.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

std::vector<std::string> current_environment() {
  auto& own = own_variables();
  std::lock_guard lock(own.mutex);
  std::vector<std::string> out;
  // environ may be null. An entry without '=' is compared as a whole name.
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto name = entry.substr(0, entry.find('='));
    if (std::find(own.names.begin(), own.names.end(), name) == own.names.end()) out.emplace_back(entry);
  }
  return out;
}

void set_for_this_process_only(const std::string& name, const std::string& value) {
  auto& own = own_variables();
  std::lock_guard lock(own.mutex);
  // A variable already present keeps its value and is not recorded, so children still inherit it.
  if (std::getenv(name.c_str())) return;
  // The name is recorded only when setenv succeeds.
  if (::setenv(name.c_str(), value.c_str(), 0) == 0) own.names.push_back(name);
}

// The setting is process-wide; spawn puts children back to the default.
void ignore_sigpipe() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace pelorin::process
