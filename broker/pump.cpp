#include "broker/pump.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <thread>
#include <vector>

#include "broker/json_text.h"
#include "broker/log_line.h"
#include "broker/reaper.h"
#include "common/log.h"
#include "common/utf8.h"

namespace pelorin::broker {
namespace {

constexpr std::size_t read_size = 65536;
constexpr std::size_t piece_size = 16384;
constexpr std::size_t reads_per_wakeup = 1024 * 1024;
constexpr auto drain_window = std::chrono::milliseconds(200);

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
      pollfd fds[2] = {{wake_read_, POLLIN, 0}, {master_, static_cast<short>(POLLIN | (input_waiting ? POLLOUT : 0)), 0}};
      int n = ::poll(fds, master_done_ ? 1 : 2, timeout_ms);
      if (n < 0) {
        if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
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

  void read_output() {
    std::size_t total = 0;
    while (total < reads_per_wakeup) {
      ssize_t n = ::read(master_, buffer_.data(), buffer_.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return;
      if (n <= 0) {
        master_done_ = true;  // end of file, or EIO once the child side is gone
        return;
      }
      {
        std::lock_guard lock(pty_->state_mutex);
        pty_->status.last_output_at = log::now_millis();
      }
      std::string_view bytes(buffer_.data(), static_cast<std::size_t>(n));
      for (std::size_t at = 0; at < bytes.size(); at += piece_size) handle_piece(bytes.substr(at, piece_size));
      total += static_cast<std::size_t>(n);
    }
  }

  void handle_piece(std::string_view piece) {
    std::string text = decoder_.decode(piece);
    std::lock_guard lock(pty_->screen_mutex);
    try {
      screen::feed_screen(pty_->screen, piece);
    } catch (const std::exception&) {
      log_line("screen error " + pty_->id + "; screen reset");
      pty_->screen = screen::new_screen(pty_->screen.cols(), pty_->screen.rows());
    }
    if (text.empty() || pty_->subscribers.empty()) return;
    std::string message_text;
    message_text.reserve(message_prefix_.size() + text.size() + 16);
    message_text.append(message_prefix_);
    append_json_string(message_text, text);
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
  std::vector<char> buffer_;
  utf8::StreamDecoder decoder_;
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
