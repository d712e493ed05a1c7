/*
 * Exercises read_line_by on a Unix socket pair: the test writes to one end and reads from the
 * other. A second thread feeds bytes slowly to show the deadline holds.
 */
#include "common/socket_read.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace pelorin::socket_read;
using namespace std::chrono_literals;

namespace {
struct Pair {
  int fd[2];
  // fd[0] is read by the code under test and fd[1] is written by the test.
  Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
  ~Pair() {
    ::close(fd[0]);
    if (fd[1] >= 0) ::close(fd[1]);
  }
  void send(std::string_view s) { EXPECT_EQ(::write(fd[1], s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  // The writer is closed to signal end of stream. Setting -1 stops the destructor from closing it
  // again.
  void hang_up() {
    ::close(fd[1]);
    fd[1] = -1;
  }
};
Deadline in(std::chrono::milliseconds d) { return std::chrono::steady_clock::now() + d; }
}  // namespace

TEST(SocketRead, LinesAndTheirEnds) {
  struct Case {
    const char* name;
    std::string sent;
    bool hang_up;
    std::size_t max;
    bool need_line_feed;
    std::optional<std::string> line;
  };
  const Case cases[] = {
      {"line with more after it", "ab\ncd", false, 100, true, "ab\n"},
      {"end of stream without a line feed", "ab", true, 100, false, "ab"},
      {"end of stream where a line feed is needed", "ab", true, 100, true, std::nullopt},
      {"too long", "abcdef\n", false, 4, true, std::nullopt},
      {"too long, taken as it is", "abcdef\n", false, 4, false, "abcd"},
      {"line feed as the last byte allowed", "abc\n", false, 4, true, "abc\n"},
      {"nothing before the deadline", "", false, 100, true, std::nullopt},
  };
  for (const auto& c : cases) {
    Pair p;
    p.send(c.sent);
    if (c.hang_up) p.hang_up();
    EXPECT_EQ(read_line_by(p.fd[0], c.max, in(200ms), c.need_line_feed), c.line) << c.name;
  }
}

TEST(SocketRead, ADripFeedingPeerCannotStretchTheDeadline) {
  Pair p;
  std::atomic<bool> stop{false};
  // One byte every 50 ms and never a line feed: each recv succeeds, but the line never ends.
  std::thread dripper([&] {
    while (!stop) {
      p.send("x");
      std::this_thread::sleep_for(50ms);
    }
  });
  auto started = std::chrono::steady_clock::now();
  // The 1 MiB limit is never reached, so only the deadline can end the read.
  EXPECT_FALSE(read_line_by(p.fd[0], 1 << 20, in(400ms), true));
  auto took = std::chrono::steady_clock::now() - started;
  stop = true;
  dripper.join();
  // The 10 ms margin allows for clock granularity. The upper bound shows the trickle did not
  // stretch the 400 ms deadline.
  EXPECT_GE(took, 390ms);
  EXPECT_LT(took, 3s);
}
