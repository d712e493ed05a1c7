/*
 * Starts a pty. spawn_pty checks the plan built from the request, opens a configured master and
 * slave, creates the pump's wake pipe, and runs the broker's own executable in helper mode with
 * the slave on its standard descriptors. The Pty then owns the master and the pipe's write end; it
 * is registered and gets an exit watch and a pump thread holding the read end. Failures to start
 * are logged, and the client receives a fixed reply.
 */
#include "broker/pty_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "broker/broker.h"
#include "broker/log_line.h"
#include "broker/pump.h"
#include "broker/reaper.h"
#include "broker/spawn_plan.h"
#include "broker/pty_device.h"
#include "common/fd.h"
#include "common/files.h"
#include "common/log.h"
#include "common/process.h"
#include "common/thread.h"

namespace pelorin::broker {
namespace {

constexpr const char* kStartFailureReply = "posix_spawnp failed.";
constexpr const char* kHelperSwitch = "--pelorin-pty-helper";

// While held, descriptors 0 to 2 are occupied, so that a broker started with
// closed standard descriptors never hands out a pty as one of them.
std::vector<UniqueFd> occupy_standard_descriptors() {
  std::vector<UniqueFd> held;
  for (int i = 0; i < 3; ++i) {
    UniqueFd fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    // Stops at the first descriptor numbered 3 or higher, since 0 to 2 are then already taken; the
    // UniqueFd closes that descriptor when the loop exits.
    if (fd.get() < 0 || fd.get() >= 3) break;
    held.push_back(std::move(fd));
  }
  return held;
}

struct OpenedTerminal {
  UniqueFd master;
  UniqueFd slave;
};

std::expected<OpenedTerminal, std::error_code> open_terminal(std::uint64_t cols, std::uint64_t rows) {
  OpenedTerminal t;
  t.master.reset(::posix_openpt(O_RDWR | O_NOCTTY));
  if (t.master.get() < 0) return std::unexpected(last_error());
  // Close-on-exec keeps the master from passing into the child across exec.
  if (::fcntl(t.master.get(), F_SETFD, FD_CLOEXEC) != 0) return std::unexpected(last_error());
  if (::grantpt(t.master.get()) != 0 || ::unlockpt(t.master.get()) != 0) return std::unexpected(last_error());
  auto slave_path = pty_slave_path(t.master.get());
  if (!slave_path) return std::unexpected(slave_path.error());
  t.slave.reset(::open(slave_path->c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (t.slave.get() < 0) return std::unexpected(last_error());
  termios settings = default_termios();
  // Settings and size go to the slave before the child exists, so the program sees them from its
  // first read.
  if (::tcsetattr(t.slave.get(), TCSANOW, &settings) != 0) return std::unexpected(last_error());
  if (auto ec = set_window_size(t.slave.get(), cols, rows)) return std::unexpected(ec);
  return t;
}

std::string join_args(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& arg : args) {
    if (!out.empty()) out.push_back(' ');
    out += arg;
  }
  return out;
}

std::string start_failure(const Broker& broker, const std::string& id, const std::string& error) {
  std::string line = "spawn failed " + id + " " + error;
  std::error_code ec;
  // The error_code overload cannot throw. A failed check reads as not existing, so the hint is
  // added then too.
  if (!std::filesystem::exists(broker.own_executable, ec)) {
    line += " (the broker's own binary is gone: moved or deleted? restart the broker)";
  }
  log_line(line);
  return kStartFailureReply;
}

void start_pump(Broker& broker, const std::shared_ptr<Pty>& pty, int wake_read) {
  auto ec = thread::start_detached("pty " + pty->id, kPumpThreadStack,
                                   [&broker, pty, wake_read] { pump_thread_main(broker, pty, wake_read); });
  // On success the thread owns wake_read. On failure no thread took it, so it is closed here.
  if (!ec) return;
  ::close(wake_read);
  log_line("pump thread failed " + pty->id + " " + files::describe(ec));
  // A child collected before this point woke a pump that never ran: pump_gone
  // finishes the pty then, record_child_exit when the child is collected later.
  pump_gone(broker, *pty, SIGKILL);
}

}  // namespace

std::expected<std::shared_ptr<Pty>, std::string> spawn_pty(Broker& broker, const json::OrderedJson& request) {
  auto plan = plan_spawn(request, current_process_environment());
  if (!plan) return std::unexpected(plan.error());

  // Only a running pty with the same id blocks the spawn; an exited one does not.
  if (auto existing = broker.state.find_pty_by_id(plan->id); existing && !pty_exited(*existing)) {
    return std::unexpected("pty " + plan->id + " already running");
  }
  if (broker.own_executable.empty()) return std::unexpected("no helper");
  if (plan_contains_nul(*plan)) return std::unexpected(start_failure(broker, plan->id, "argument contains a NUL byte"));

  // The argument order matches what pty_helper_main reads: the working directory, the file, then
  // the plan's args.
  std::vector<std::string> argv{broker.own_executable, kHelperSwitch, plan->working_directory, plan->file};
  argv.insert(argv.end(), plan->args.begin(), plan->args.end());

  // Held until the child has started, so that neither the terminal nor the wake pipe can be given
  // descriptors 0 to 2.
  std::vector<UniqueFd> placeholders = occupy_standard_descriptors();
  auto terminal = open_terminal(plan->cols, plan->rows);
  if (!terminal) return std::unexpected(start_failure(broker, plan->id, files::describe(terminal.error())));

  // The wake pipe is made before the child starts, so that a failure here leaves
  // no child behind that nobody would collect.
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    return std::unexpected(files::describe(last_error()));
  }
  UniqueFd wake_read(wake[0]), wake_write(wake[1]);

  process::SpawnOptions options;
  options.program = broker.own_executable;
  options.argv = std::move(argv);
  options.env = plan->environment;
  options.stdin_fd = options.stdout_fd = options.stderr_fd = terminal->slave.get();
  options.new_session = true;
  auto child = process::spawn(options);
  // The broker's copy of the slave is closed right after spawning; from here it keeps only the
  // master.
  terminal->slave.reset();
  placeholders.clear();
  if (!child) return std::unexpected(start_failure(broker, plan->id, files::describe(child.error())));
  ::fcntl(terminal->master.get(), F_SETFL, ::fcntl(terminal->master.get(), F_GETFL) | O_NONBLOCK);

  auto pty = std::make_shared<Pty>(screen::new_screen(plan->cols, plan->rows));
  pty->id = plan->id;
  pty->file = plan->file;
  pty->args = plan->args;
  pty->meta = std::move(plan->meta);
  pty->cwd_value = std::move(plan->cwd_value);
  pty->started_at = log::now_millis();
  pty->pid = *child;
  // The raw descriptors pass to the Pty, whose destructor closes master and wake_write.
  pty->wake_write = wake_write.release();
  pty->master = terminal->master.release();
  pty->status.last_output_at = pty->started_at;
  pty->status.cols = plan->cols;
  pty->status.rows = plan->rows;

  broker.state.register_pty(pty);
  // The fallback waiter is tried only when watch_child fails. If both fail, the pty still runs,
  // and only a log line records the missing watch.
  if (!watch_child(broker, pty->pid) && !start_fallback_waiter(broker, pty->pid)) {
    log_line("exit watch failed " + pty->id);
  }
  start_pump(broker, pty, wake_read.release());
  log_line("spawn " + pty->id + " " + std::to_string(pty->pid) + " " + pty->file + " " + join_args(pty->args));
  return pty;
}

}  // namespace pelorin::broker
