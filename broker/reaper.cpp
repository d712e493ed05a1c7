#include "broker/reaper.h"

#include <sys/epoll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "broker/broker.h"
#include "broker/exit_status.h"
#include "broker/log_line.h"
#include "common/fd.h"
#include "common/log.h"
#include "common/process.h"
#include "common/thread.h"

namespace pelorin::broker {
namespace {

constexpr std::size_t kReaperStackSize = 128 * 1024;
constexpr int kReaperBatch = 16;

[[noreturn]] void reaper_thread_main(Broker& broker, int epoll_fd) {
  epoll_event events[kReaperBatch];
  for (;;) {
    int n = ::epoll_wait(epoll_fd, events, kReaperBatch, -1);
    if (n < 0) {
      if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    for (int i = 0; i < n; ++i) {
      auto pid = static_cast<pid_t>(events[i].data.u64 >> 32);
      int pidfd = static_cast<int>(events[i].data.u64 & 0xffffffffu);
      reap_child(broker, pid);
      ::close(pidfd);
    }
  }
}

}  // namespace

std::error_code start_reaper(Broker& broker) {
  int fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (fd < 0) return last_error();
  broker.exits.epoll_fd.store(fd);
  return thread::start_detached("reaper", kReaperStackSize, [&broker, fd] { reaper_thread_main(broker, fd); });
}

bool watch_child(Broker& broker, pid_t pid) {
  int epoll_fd = broker.exits.epoll_fd.load();
  if (epoll_fd < 0) return false;
  int pidfd = process::open_pidfd(pid);
  if (pidfd < 0) return false;
  epoll_event event{};
  event.events = EPOLLIN | EPOLLONESHOT;
  event.data.u64 = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(pid)) << 32) |
                   static_cast<std::uint32_t>(pidfd);
  if (::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, pidfd, &event) != 0) {
    ::close(pidfd);
    return false;
  }
  return true;
}

void reap_child(Broker& broker, pid_t pid) {
  for (;;) {
    // Wait for the exit without collecting it, so the reap lock is never held
    // while blocked on a running child.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      return;
    }
    std::lock_guard lock(broker.exits.reap_mutex);
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) continue;  // not collectable after all: wait again
    if (r != pid) return;
    ChildExit exit = decode_child_exit(status);
    record_child_exit(broker, pid, exit.code, exit.signal);
    return;
  }
}

bool start_fallback_waiter(Broker& broker, pid_t pid) {
  return !thread::start_detached("", 0, [&broker, pid] { reap_child(broker, pid); });
}

void record_child_exit(Broker& broker, pid_t pid, int code, int signal) {
  std::shared_ptr<Pty> pty = broker.state.take_pid(pid);
  if (!pty) return;
  pty->child_exited.store(true, std::memory_order_release);
  auto instant = std::chrono::steady_clock::now();
  std::lock_guard lock(pty->exit_mutex);
  pty->exit_record = ExitRecord{code, signal, instant};
  // Checked under the exit lock: a pump that fails or faults sets pump_done and
  // then reads the record under the same lock, so one of the two finishes the pty.
  if (!pty->pump_done.load()) {
    wake_pump(*pty);
  } else {
    finish_pty_exit(broker, *pty, code, signal);
  }
}

void pump_gone(Broker& broker, Pty& pty, int hangup_signal) {
  pty.pump_done.store(true);
  if (!pty.child_exited.load(std::memory_order_acquire)) ::kill(pty.pid, hangup_signal);
  std::lock_guard lock(pty.exit_mutex);
  if (pty.exit_record.instant) finish_pty_exit(broker, pty, pty.exit_record.code, pty.exit_record.signal);
}

void finish_pty_exit(Broker& broker, Pty& pty, int code, int signal) {
  {
    std::lock_guard lock(pty.master_mutex);
    if (pty.master >= 0) {
      ::close(pty.master);
      pty.master = -1;
    }
  }
  // The pump has ended (it finishes the pty itself, or the reaper does once it
  // is gone): an exited pty keeps no descriptor, only its screen and status.
  close_wake_pipe(pty);
  {
    std::lock_guard lock(pty.state_mutex);
    if (pty.status.exited) return;
    pty.status.exited = true;
    pty.status.exit_code = code;
    pty.status.exited_at = log::now_millis();
  }
  log_line("exit " + pty.id + " " + std::to_string(code) + " " + std::to_string(signal));
  json::OrderedJson message;
  message["t"] = "exit";
  message["id"] = pty.id;
  message["code"] = code;
  message["signal"] = signal;
  broker.state.broadcast(message);
}

}  // namespace pelorin::broker
