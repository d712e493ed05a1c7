/*
 * Implements the pty's input buffer, the closing of its descriptors on destruction, and the locked
 * helpers for the wake pipe and the exit flag.
 */
#include "broker/pty.h"

#include <unistd.h>

namespace pelorin::broker {

void InputQueue::append(std::string_view bytes) {
  // Compaction waits until the consumed prefix reaches half the buffer. For example, with 10 bytes
  // held and start_ at 6, six bytes are erased before the append.
  if (start_ > 0 && start_ >= data_.size() / 2) {
    data_.erase(0, start_);
    start_ = 0;
  }
  data_.append(bytes);
}

void InputQueue::consume(std::size_t count) {
  start_ += count;
  if (start_ >= data_.size()) {
    data_.clear();
    start_ = 0;
  }
}

Pty::~Pty() {
  if (master >= 0) ::close(master);
  if (wake_write >= 0) ::close(wake_write);
}

void wake_pump(Pty& pty) {
  const char byte = 0x01;
  std::lock_guard lock(pty.wake_mutex);
  if (pty.wake_write < 0) return;
  ssize_t ignored = ::write(pty.wake_write, &byte, 1);
  (void)ignored;
}

void close_wake_pipe(Pty& pty) {
  std::lock_guard lock(pty.wake_mutex);
  if (pty.wake_write >= 0) ::close(pty.wake_write);
  pty.wake_write = -1;
}

bool pty_exited(Pty& pty) {
  std::lock_guard lock(pty.state_mutex);
  return pty.status.exited;
}

}  // namespace pelorin::broker
