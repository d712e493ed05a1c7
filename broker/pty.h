// One program running on a pseudo-terminal, shared by the registry, the pump
// thread, connection tasks and blocking jobs.
//
// Lock order: screen_mutex before state_mutex and master_mutex. The other locks
// are never nested with each other, except that finish_pty_exit (master, then
// state) may run under exit_mutex.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "broker/outgoing.h"
#include "broker/screen/screen.h"
#include "common/json.h"

namespace pelorin::broker {

// Bytes accepted for the child and not yet written to the terminal.
inline constexpr std::size_t kInputQueueLimit = 16 * 1024 * 1024;

class InputQueue {
 public:
  std::size_t size() const { return data_.size() - start_; }
  bool empty() const { return size() == 0; }
  void append(std::string_view bytes);
  // The first contiguous stretch of queued bytes.
  std::string_view front() const { return std::string_view(data_).substr(start_); }
  void consume(std::size_t count);

 private:
  std::string data_;
  std::size_t start_ = 0;
};

struct PtyStatus {  // guarded by Pty::state_mutex
  std::optional<std::uint64_t> exited_at;
  std::optional<int> exit_code;
  std::uint64_t last_output_at = 0;
  std::uint64_t last_input_at = 0;
  std::uint64_t cols = 0;
  std::uint64_t rows = 0;
  bool exited = false;
};

struct ExitRecord {  // guarded by Pty::exit_mutex; written when the child is collected
  int code = 0;
  int signal = 0;
  std::optional<std::chrono::steady_clock::time_point> instant;
};

struct Pty {
  Pty(screen::Screen initial_screen) : screen(std::move(initial_screen)) {}
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  // Fixed after spawn.
  std::string id;
  std::string file;
  std::vector<std::string> args;
  json::OrderedJson meta;
  std::optional<json::OrderedJson> cwd_value;
  std::uint64_t started_at = 0;
  pid_t pid = -1;

  std::mutex wake_mutex;  // a leaf lock: nothing is taken while it is held
  int wake_write = -1;    // write end of the pump's wake pipe; -1 once the pty is finished

  std::mutex screen_mutex;
  screen::Screen screen;                           // guarded by screen_mutex
  std::map<std::uint64_t, Connection> subscribers;  // guarded by screen_mutex

  std::mutex state_mutex;
  PtyStatus status;

  std::mutex master_mutex;
  int master = -1;  // non-blocking pty master; -1 once closed

  std::mutex input_mutex;
  InputQueue input;

  std::mutex exit_mutex;
  ExitRecord exit_record;

  std::atomic<bool> child_exited{false};  // the reaper has collected the child
  std::atomic<bool> pump_done{false};     // the pump thread ended by a fault or never ran
};

// Wakes the pump thread (input queued, child collected); a full pipe already wakes it.
void wake_pump(Pty& pty);

// Closes the write end of the wake pipe once the pump is gone for good.
void close_wake_pipe(Pty& pty);

// Reads the exited flag under the state lock.
bool pty_exited(Pty& pty);

}  // namespace pelorin::broker
