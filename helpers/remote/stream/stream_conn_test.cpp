#include "helpers/remote/stream/stream_conn.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <thread>
#include <vector>

#include "common/unix_socket.h"

namespace pelorin::remote::stream {
namespace {

// A Conn on one end of a socket pair; the test plays the starter on the other.
struct Pair {
  int peer = -1;
  std::unique_ptr<Conn> conn;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Frame> frames;
  std::optional<ConnEnd> ended;

  Pair() {
    int sv[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    peer = sv[1];
    conn = std::make_unique<Conn>(sv[0]);
  }
  ~Pair() {
    conn.reset();
    if (peer >= 0) ::close(peer);
  }
  void start() {
    conn->read_loop(
        [this](const Frame& f) {
          std::lock_guard lock(mu);
          frames.push_back(f);
        },
        [this](ConnEnd why) {
          std::lock_guard lock(mu);
          ended = why;
          cv.notify_all();
        });
  }
  ConnEnd wait_end() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return ended.has_value(); });
    return *ended;
  }
  void peer_write(std::string_view bytes) { ASSERT_EQ(::write(peer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
  std::string peer_read(std::size_t n) {
    std::string out(n, '\0');
    std::size_t got = 0;
    while (got < n) {
      ssize_t r = ::read(peer, out.data() + got, n - got);
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    out.resize(got);
    return out;
  }
};

TEST(Conn, FramesBothWaysThenEndOfStream) {
  Pair p;
  p.conn->json(MessageType::secure, json::OrderedJson{{"on", false}});
  p.start();
  EXPECT_EQ(p.peer_read(17), std::string("\x00\x00\x00\x0d\x05{\"on\":false}", 17));
  std::string two = *encode_frame(MessageType::credit, R"({"n":2})") + *encode_frame(MessageType::stop, "");
  p.peer_write(two.substr(0, 3));
  p.peer_write(two.substr(3));
  ::shutdown(p.peer, SHUT_WR);
  EXPECT_EQ(p.wait_end(), ConnEnd::closed);
  ASSERT_EQ(p.frames.size(), 2u);
  EXPECT_EQ(p.frames[0].type, 17);
  EXPECT_EQ(p.frames[0].payload, R"({"n":2})");
  EXPECT_EQ(p.frames[1].type, 22);
}

TEST(Conn, BadLengthEndsAfterTheFramesBeforeIt) {
  Pair p;
  p.start();
  p.peer_write(*encode_frame(MessageType::keyframe, "") + std::string("\x00\x80\x00\x01\x10", 5));
  EXPECT_EQ(p.wait_end(), ConnEnd::bad_length);
  EXPECT_EQ(p.frames.size(), 1u);
}

TEST(Conn, AWriteToAClosedPeerEndsWithoutSigpipe) {
  Pair p;
  ::close(p.peer);
  p.peer = -1;
  p.conn->send(MessageType::error, R"({"error":"x"})");
  p.start();
  // Both the failed write and the end of stream may be seen first; either ends once.
  ConnEnd why = p.wait_end();
  EXPECT_TRUE(why == ConnEnd::write_failed || why == ConnEnd::closed);
}

TEST(Conn, StaleStatisticsAndClipboardAnswersAreReplacedWhileTheStarterIsNotReading) {
  Pair p;
  p.start();
  // A frame far larger than the socket buffer keeps the write queue busy until the peer reads.
  std::string big(4 << 20, 'f');
  p.conn->send(MessageType::frame, big);
  for (int i = 0; i < 100; ++i) {
    p.conn->send_latest(MessageType::stats, json::OrderedJson{{"cpu", i}});
    p.conn->send_latest(MessageType::clipboard, json::OrderedJson{{"text", std::string(1000 + i, 'c')}});
  }
  EXPECT_EQ(p.peer_read(big.size() + 5).size(), big.size() + 5);
  std::string stats = *encode_frame(MessageType::stats, R"({"cpu":99})");
  EXPECT_EQ(p.peer_read(stats.size()), stats);
  std::string clip = *encode_frame(MessageType::clipboard, R"({"text":")" + std::string(1099, 'c') + "\"}");
  EXPECT_EQ(p.peer_read(clip.size()), clip);
  // Nothing else follows: the 99 stale ones of each were dropped.
  p.conn->send(MessageType::secure, "{}");
  EXPECT_EQ(p.peer_read(7), *encode_frame(MessageType::secure, "{}"));
  // Every byte counted in is counted out once written, replaced ones included.
  for (int i = 0; i < 500 && p.conn->backlog() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(p.conn->backlog(), 0u);
}

TEST(Conn, AStarterThatNeverReadsEndsTheSessionOnceTheBacklogIsFull) {
  Pair p;
  p.start();
  const std::string piece(1 << 20, 'f');
  std::size_t sent = 0;
  auto ended = [&] {
    std::lock_guard lock(p.mu);
    return p.ended;
  };
  while (!ended() && sent < 2 * kMaxWriteBacklog) {
    p.conn->send(MessageType::frame, piece);
    sent += piece.size();
  }
  ASSERT_EQ(ended(), std::optional<ConnEnd>(ConnEnd::backlog));
  // What waits stays near the limit: one message more at most.
  EXPECT_LE(p.conn->backlog(), kMaxWriteBacklog + piece.size() + 5);
}

TEST(Conn, OpenChecksThePeerUserAndThePath) {
  auto dir = std::filesystem::temp_directory_path() / ("conn-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto path = (dir / "s").string();
  auto listener = unix_socket::listen_private(path, 4);
  ASSERT_TRUE(listener);
  EXPECT_TRUE(Conn::open(path, ::getuid()));
  EXPECT_FALSE(Conn::open(path, ::getuid() + 1));  // another user's peer gets nothing, not even the hello
  EXPECT_FALSE(Conn::open((dir / "missing").string(), ::getuid()));
  EXPECT_FALSE(Conn::open("/tmp/" + std::string(120, 'x'), ::getuid()));
  ::close(*listener);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pelorin::remote::stream
