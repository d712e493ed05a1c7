/*
 * recv_by waits with poll for whatever time is left before the deadline, then receives without
 * blocking. read_line_by calls it again and again with one fixed deadline, so the whole line must
 * arrive in time.
 */
#include "common/socket_read.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace pelorin::socket_read {

ssize_t recv_by(int fd, char* buffer, std::size_t size, Deadline deadline) {
  for (;;) {
    // The remaining time is rounded up, so 0.2 ms left still polls for 1 ms rather than timing out
    // early.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      errno = ETIMEDOUT;
      return -1;
    }
    pollfd p{fd, POLLIN, 0};
    // Each poll waits at most 60 s; the loop then works out the time left again.
    int ready = ::poll(&p, 1, static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 60'000)));
    if (ready < 0 && errno != EINTR) return -1;
    // EINTR and a poll timeout both loop back to the deadline check.
    if (ready <= 0) continue;
    // MSG_DONTWAIT turns vanished readiness into EAGAIN, which is retried, instead of blocking
    // past the deadline.
    ssize_t n = ::recv(fd, buffer, size, MSG_DONTWAIT);
    if (n >= 0) return n;
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
  }
}

std::optional<std::string> read_line_by(int fd, std::size_t max_bytes, Deadline deadline, bool need_line_feed) {
  std::string line;
  char buffer[4096];
  while (line.size() < max_bytes) {
    // Never more than max_bytes in total is asked for, so "abcdef\n" with a limit of 4 stops at
    // "abcd".
    ssize_t n = recv_by(fd, buffer, std::min(sizeof buffer, max_bytes - line.size()), deadline);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    std::size_t start = line.size();
    line.append(buffer, static_cast<std::size_t>(n));
    // Only the newly received bytes are searched.
    if (auto nl = line.find('\n', start); nl != std::string::npos) {
      // Bytes after the line feed in this piece are dropped.
      line.resize(nl + 1);
      return line;
    }
  }
  if (need_line_feed) return std::nullopt;
  return line;
}

}  // namespace pelorin::socket_read
