#include "broker/pump_output.h"

#include <chrono>
#include <system_error>
#include <utility>

#include "broker/log_line.h"
#include "broker/pump.h"
#include "common/thread.h"

namespace pelorin::broker {
namespace {

constexpr std::size_t kPieceSize = 16384;
// Output is fed to the screen unsettled (see screen::Settle), so that rows which
// scroll through the whole history during a burst are never encoded. The screen
// settles once output pauses this long, and at the end of every period of this
// length with less output than a flood's (a steady trickle of lines would
// otherwise keep history rows in the emulator's larger form). A flood fills the
// history many times over in a period; settling it would only encode rows soon
// gone and grow the emulator's rows again.
constexpr auto kSettleAfterIdle = std::chrono::milliseconds(250);
constexpr auto kSettlePeriod = std::chrono::seconds(2);
constexpr std::size_t kFloodBytesPerPeriod = 1024 * 1024;
}  // namespace

PumpOutput::PumpOutput(std::shared_ptr<Pty> pty, std::size_t batch_bytes) : pty_(std::move(pty)) {
  waiting_.bytes.resize(batch_bytes);
  working_.bytes.resize(batch_bytes);
  message_prefix_ = "{\"t\":\"data\",\"id\":";
  append_json_string(message_prefix_, pty_->id);
  message_prefix_ += ",\"d\":";
  auto started = thread::start_joinable("out " + pty_->id, kPumpThreadStack, [this] { run(); });
  if (!started) throw std::system_error(started.error(), "output thread");
  thread_ = *started;
}

PumpOutput::~PumpOutput() { stop(); }

void PumpOutput::hand_over(OutputBatch& batch) {
  {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return waiting_.size == 0 || fault_; });
    if (fault_) std::rethrow_exception(fault_);
    std::swap(waiting_, batch);
  }
  cv_.notify_all();
}

void PumpOutput::finish() {
  stop();
  rethrow_fault();
}

void PumpOutput::rethrow_fault() {
  std::lock_guard lock(mutex_);
  if (fault_) std::rethrow_exception(fault_);
}

void PumpOutput::stop() {
  if (joined_) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  pthread_join(thread_, nullptr);
  joined_ = true;
}

void PumpOutput::run() {
  try {
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        auto ready = [&] { return waiting_.size > 0 || stopping_; };
        if (!unsettled_) {
          cv_.wait(lock, ready);
        } else if (!cv_.wait_for(lock, kSettleAfterIdle, ready)) {
          lock.unlock();
          settle();  // the output paused
          continue;
        }
        if (waiting_.size == 0) break;  // stopping, and everything is handled
        std::swap(working_, waiting_);
      }
      cv_.notify_all();  // the pump may be waiting to hand over the next batch
      handle(std::string_view(working_.bytes.data(), working_.size));
      working_.size = 0;
    }
    if (unsettled_) settle();
  } catch (...) {
    {
      std::lock_guard lock(mutex_);
      fault_ = std::current_exception();
    }
    wake_pump(*pty_);
  }
  cv_.notify_all();
}

void PumpOutput::handle(std::string_view bytes) {
  const auto now = std::chrono::steady_clock::now();
  if (!unsettled_) {
    period_start_ = now;
    period_bytes_ = 0;
  }
  period_bytes_ += bytes.size();
  bool settle_now = false;
  if (now - period_start_ >= kSettlePeriod) {
    settle_now = period_bytes_ < kFloodBytesPerPeriod;
    period_start_ = now;
    period_bytes_ = 0;
  }
  std::lock_guard lock(pty_->screen_mutex);
  try {
    screen::feed_screen(pty_->screen, bytes, settle_now ? screen::Settle::now : screen::Settle::later);
  } catch (const std::exception&) {
    screen_failed();
  }
  unsettled_ = !settle_now;
  for (std::size_t at = 0; at < bytes.size(); at += kPieceSize) send_piece(bytes.substr(at, kPieceSize));
}

void PumpOutput::settle() {
  std::lock_guard lock(pty_->screen_mutex);
  try {
    screen::settle_screen(pty_->screen);
  } catch (const std::exception&) {
    screen_failed();
  }
  unsettled_ = false;
}

// Called with the screen lock held.
void PumpOutput::screen_failed() {
  log_line("screen error " + pty_->id + "; screen reset");
  pty_->screen = screen::new_screen(pty_->screen.cols(), pty_->screen.rows());
}

// Sends one piece of output to the subscribers. Called with the screen lock
// held, so that a client attaching gets a snapshot and then exactly the
// output that came after it.
void PumpOutput::send_piece(std::string_view piece) {
  if (pty_->subscribers.empty()) {
    text_.skip(piece);
    return;
  }
  std::string message_text = buffers_->take();
  message_text.assign(message_prefix_);
  if (!text_.append(message_text, piece)) return;
  message_text.push_back('}');
  Message message = buffers_->wrap(std::move(message_text));
  for (const auto& [id, connection] : pty_->subscribers) enqueue_outgoing(connection, message);
}

}  // namespace pelorin::broker
