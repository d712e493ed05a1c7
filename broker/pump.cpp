#include "broker/pump.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <thread>
#include <vector>

#include "broker/json_text.h"
#include "broker/log_line.h"
#include "broker/reaper.h"
#include "common/log.h"

namespace pelorin::broker {
namespace {

constexpr std::size_t read_size = 65536;
constexpr std::size_t piece_size = 16384;
constexpr std::size_t reads_per_wakeup = 1024 * 1024;
constexpr auto drain_window = std::chrono::milliseconds(200);
// Output is fed to the screen unsettled (see screen::Settle), so that rows which
// scroll through the whole history during a burst are never encoded. The screen
// settles once output pauses this long, and at the end of every period of this
// length with less output than a flood's (a steady trickle of lines would
// otherwise keep history rows in the emulator's larger form). A flood fills the
// history many times over in a period; settling it would only encode rows soon
// gone and grow the emulator's rows again.
constexpr int settle_after_idle_ms = 250;
constexpr auto settle_period = std::chrono::seconds(2);
constexpr std::size_t flood_bytes_per_period = 1024 * 1024;

std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

class Pump {
 public:
  Pump(Broker& broker, std::shared_ptr<Pty> pty, int wake_read)
      : broker_(broker), pty_(std::move(pty)), wake_read_(wake_read), buffer_(read_size) {
    std::lock_guard lock(pty_->master_mutex);
    master_ = pty_->master;
    master_done_ = master_ < 0;
    message_prefix_ = "{\"t\":\"data\",\"id\":" + json_string(pty_->id) + ",\"d\":";
  }

  ~Pump() { ::close(wake_read_); }

  void run() {
    ExitRecord exit = loop();
    if (unsettled_) settle_screen();
    finish_pty_exit(broker_, *pty_, exit.code, exit.signal);
  }

  // The fault path: hang up the child and make sure the pty is finished once.
  void fail() {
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
        if (elapsed >= drain_window) return exit;
        timeout_ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(drain_window - elapsed).count()) + 1;
      }
      if (unsettled_) timeout_ms = timeout_ms < 0 ? settle_after_idle_ms : std::min(timeout_ms, settle_after_idle_ms);
      pollfd fds[2] = {{wake_read_, POLLIN, 0}, {master_, static_cast<short>(POLLIN | (input_waiting ? POLLOUT : 0)), 0}};
      int n = ::poll(fds, master_done_ ? 1 : 2, timeout_ms);
      if (n < 0) {
        if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      if (n == 0 && unsettled_) settle_screen();  // the output paused
      if (fds[0].revents != 0) drain_wake_pipe();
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
  // buffer is full and handled as one batch: one lock, one screen feed and
  // data messages of up to 16 KiB instead of one per read.
  void read_output() {
    std::size_t total = 0;
    while (total < reads_per_wakeup) {
      std::size_t filled = 0;
      bool drained = false;
      while (filled < buffer_.size()) {
        ssize_t n = ::read(master_, buffer_.data() + filled, buffer_.size() - filled);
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
      if (filled > 0) handle_output(std::string_view(buffer_.data(), filled));
      total += filled;
      if (drained || master_done_) return;
    }
  }

  void handle_output(std::string_view bytes) {
    const auto now = std::chrono::steady_clock::now();
    {
      std::lock_guard lock(pty_->state_mutex);
      pty_->status.last_output_at = log::now_millis();
    }
    if (!unsettled_) start_settle_period(now);
    period_bytes_ += bytes.size();
    bool settle = false;
    if (now - period_start_ >= settle_period) {
      settle = period_bytes_ < flood_bytes_per_period;
      start_settle_period(now);
    }
    std::lock_guard lock(pty_->screen_mutex);
    try {
      screen::feed_screen(pty_->screen, bytes, settle ? screen::Settle::now : screen::Settle::later);
    } catch (const std::exception&) {
      screen_failed();
    }
    unsettled_ = !settle;
    for (std::size_t at = 0; at < bytes.size(); at += piece_size) send_piece(bytes.substr(at, piece_size));
  }

  void start_settle_period(std::chrono::steady_clock::time_point now) {
    period_start_ = now;
    period_bytes_ = 0;
  }

  void settle_screen() {
    std::lock_guard lock(pty_->screen_mutex);
    try {
      screen::settle_screen(pty_->screen);
    } catch (const std::exception&) {
      screen_failed();
    }
    unsettled_ = false;
  }

  // Called with the screen lock held.
  void screen_failed() {
    log_line("screen error " + pty_->id + "; screen reset");
    pty_->screen = screen::new_screen(pty_->screen.cols(), pty_->screen.rows());
  }

  // Sends one piece of output to the subscribers. Called with the screen lock
  // held, so that a client attaching gets a snapshot and then exactly the
  // output that came after it.
  void send_piece(std::string_view piece) {
    if (pty_->subscribers.empty()) {
      text_.skip(piece);
      return;
    }
    std::string message_text = message_prefix_;
    if (!text_.append(message_text, piece)) return;
    message_text.push_back('}');
    Message message = make_message(std::move(message_text));
    for (const auto& [id, connection] : pty_->subscribers) enqueue_outgoing(connection, message);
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
  bool unsettled_ = false;  // the screen was fed with Settle::later since it last settled
  std::chrono::steady_clock::time_point period_start_;  // see settle_period
  std::size_t period_bytes_ = 0;
  std::vector<char> buffer_;
  JsonTextStream text_;
  std::string message_prefix_;
};

}  // namespace

void pump_thread_main(Broker& broker, std::shared_ptr<Pty> pty, int wake_read) {
  Pump pump(broker, std::move(pty), wake_read);
  try {
    pump.run();
  } catch (...) {
    pump.fail();
  }
}

}  // namespace pelorin::broker
