// Starting and collecting child processes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace pelorin::process {

struct SpawnOptions {
  std::string program;                            // path that is executed (no PATH search)
  std::vector<std::string> argv;                  // argv[0] included; empty: {program}
  std::optional<std::vector<std::string>> env;    // "NAME=value" entries; nullopt inherits ours
  std::optional<std::string> cwd;                 // working directory of the child
  int stdin_fd = -1;                              // -1: the null device
  int stdout_fd = -1;
  int stderr_fd = -1;
  bool new_session = false;                       // setsid in the child
  bool new_process_group = false;                 // own process group (ignored with new_session)
};

// Starts a child with every descriptor above 2 closed (our sockets are not all
// close-on-exec), default signal dispositions and an empty signal mask.
std::expected<pid_t, std::error_code> spawn(const SpawnOptions& options);

// How a child ended.
struct ExitStatus {
  std::optional<int> code;    // exit code when it exited
  std::optional<int> signal;  // signal number when a signal ended it
};

ExitStatus decode_wait_status(int status);

// Waits for `pid` to end (retrying EINTR) and decodes its status.
std::expected<ExitStatus, std::error_code> wait_for(pid_t pid);

// Waits up to `timeout` for `pid` to end and collects it. Nothing when it is
// still running at the time-out (it is left uncollected); an error when it
// cannot be waited for (not our child). The exit is noticed at once through a
// process descriptor; without one, the child is asked every 50 ms.
std::expected<std::optional<ExitStatus>, std::error_code> wait_for(pid_t pid, std::chrono::milliseconds timeout);

// A close-on-exec process descriptor that becomes readable when `pid` ends, or -1.
int open_pidfd(pid_t pid);

// Our environment as "NAME=value" entries, without the variables set by
// set_for_this_process_only.
std::vector<std::string> current_environment();

// Sets `name` to `value` in our environment when it has no value yet (a value
// already there, as the user set it, stays and nothing is recorded). Such a
// variable serves this process and the helper processes its libraries start
// with its environment (the web engine's own processes); children started by
// spawn without an environment of their own do not get it, nor does
// current_environment. Call before other threads run.
void set_for_this_process_only(const std::string& name, const std::string& value);

// Makes writes to closed pipes and sockets fail with EPIPE instead of killing the process.
void ignore_sigpipe();

}  // namespace pelorin::process
