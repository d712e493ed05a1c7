#include "broker/pump.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

#include "broker/log_line.h"
#include "broker/pump_output.h"
#include "broker/reaper.h"
#include "common/log.h"
#include "common/thread.h"

namespace pelorin::broker {
namespace {

constexpr std::size_t kReadSize = 65536;
constexpr std::size_t kReadsPerWakeup = 1024 * 1024;
constexpr auto kDrainWindow = std::chrono::milliseconds(200);
// How much lower than the runtime thread a pty's pump and output threads run.
// The runtime thread alone writes every connection's messages; under a flood
// on many ptys their threads would otherwise share the processor with it in
// equal parts, the writer would fall behind, and the messages would wait,
// growing the queues, until they are copied to the sockets from memory long
// out of the cache, which makes the writer slower still. Sixteen ptys flooding
// on a busy machine showed it: at 0 steps every run, at 2 and 3 steps some,
// had the writer fall behind (peak memory 177-275 MiB, half again or twice the
// processor time per MiB, a fifth to two fifths less throughput); at 5 to 11
// steps one run in eighteen came near it.
constexpr int kPumpNiceness = 5;

class Pump {
 public:
  Pump(Broker& broker, std::shared_ptr<Pty> pty, int wake_read)
      : broker_(broker), pty_(std::move(pty)), wake_read_(wake_read) {
    std::lock_guard lock(pty_->master_mutex);
    master_ = pty_->master;
    master_done_ = master_ < 0;
  }

  ~Pump() { ::close(wake_read_); }

  void run() {
    batch_.bytes.resize(kReadSize);
    output_.emplace(pty_, kReadSize);
    ExitRecord exit = loop();
    output_->finish();
    finish_pty_exit(broker_, *pty_, exit.code, exit.signal);
  }

  // The fault path: hang up the child and make sure the pty is finished once,
  // after the output thread has sent what it had.
  void fail() {
    output_.reset();
    log_line("pump error " + pty_->id + "; ending the terminal");
    pump_gone(broker_, *pty_, SIGHUP);
  }

 private:
  ExitRecord loop() {
    for (;;) {
      bool input_waiting;
      {
        std::lock_guard lock(pty_->input_mutex);
        input_waiting = !pty_->input.empty();
      }
      ExitRecord exit;
      {
        std::lock_guard lock(pty_->exit_mutex);
        exit = pty_->exit_record;
      }
      int timeout_ms = -1;
      if (exit.instant) {
        if (master_done_) return exit;
        auto elapsed = std::chrono::steady_clock::now() - *exit.instant;
        if (elapsed >= kDrainWindow) return exit;
        timeout_ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(kDrainWindow - elapsed).count()) + 1;
      }
      pollfd fds[2] = {{wake_read_, POLLIN, 0}, {master_, static_cast<short>(POLLIN | (input_waiting ? POLLOUT : 0)), 0}};
      int n = ::poll(fds, master_done_ ? 1 : 2, timeout_ms);
      if (n < 0) {
        if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      if (fds[0].revents != 0) {
        drain_wake_pipe();
        output_->rethrow_fault();
      }
      if (master_done_) continue;
      short master_events = fds[1].revents;
      if (master_events & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) read_output();
      if (!master_done_ && (master_events & POLLOUT)) write_input();
    }
  }

  void drain_wake_pipe() {
    char scratch[64];
    while (::read(wake_read_, scratch, sizeof scratch) > 0) {
    }
  }

  // Reads until the pty has nothing more (or a wake-up's worth was read). A read
  // of a pty master returns a few KiB at most, so reads are gathered until the
  // buffer is full and handed to the output thread as one batch: one lock, one
  // screen feed and data messages of up to 16 KiB instead of one per read. The
  // next batch is read while the output thread handles this one.
  void read_output() {
    std::size_t total = 0;
    while (total < kReadsPerWakeup) {
      std::size_t& filled = batch_.size;
      bool drained = false;
      while (filled < batch_.bytes.size()) {
        ssize_t n = ::read(master_, batch_.bytes.data() + filled, batch_.bytes.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
          drained = true;
          break;
        }
        if (n <= 0) {
          master_done_ = true;  // end of file, or EIO once the child side is gone
          break;
        }
        filled += static_cast<std::size_t>(n);
      }
      total += filled;
      if (filled > 0) {
        {
          std::lock_guard lock(pty_->state_mutex);
          pty_->status.last_output_at = log::now_millis();
        }
        output_->hand_over(batch_);
      }
      if (drained || master_done_) return;
    }
  }

  void write_input() {
    std::lock_guard lock(pty_->input_mutex);
    while (!pty_->input.empty()) {
      std::string_view front = pty_->input.front();
      ssize_t n = ::write(master_, front.data(), front.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // EAGAIN or an error: the bytes stay queued
      pty_->input.consume(static_cast<std::size_t>(n));
    }
  }

  Broker& broker_;
  std::shared_ptr<Pty> pty_;
  int wake_read_;
  int master_ = -1;
  bool master_done_ = false;
  OutputBatch batch_;  // the batch being read
  std::optional<PumpOutput> output_;
};

}  // namespace

void pump_thread_main(Broker& broker, std::shared_ptr<Pty> pty, int wake_read) {
  thread::lower_current_priority(kPumpNiceness);  // the output thread, started later, inherits it
  Pump pump(broker, std::move(pty), wake_read);
  try {
    pump.run();
  } catch (...) {
    pump.fail();
  }
}

}  // namespace pelorin::broker
