// The helper's end of the stream socket: connects as a client, checks that the
// peer runs as this user before anything is sent, writes frames on a serial
// write queue and cuts incoming bytes into frames on a reader thread.
//
// Threads: send/json/send_latest may be called from any thread; every write runs
// on the write queue, one whole frame at a time, in the order queued. The frame
// handler runs on the reader thread, one frame at a time. on_end runs once, on
// the reader thread (end of stream, read error, bad length) or on the write
// queue (failed write) or the sending thread (backlog); the session ends the
// process from it.
//
// Memory: a starter that stops reading cannot make the helper grow without
// bound. Statistics and clipboard answers wait at most once each (a newer one
// replaces the one not yet written), and once more than kMaxWriteBacklog bytes
// wait to be written, the next message ends the session instead of queueing.
// Writes never raise SIGPIPE (MSG_NOSIGNAL) and retry on EINTR.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <string>
#include <string_view>

#include "common/json.h"
#include "helpers/common/serial_queue.h"
#include "helpers/remote/stream/stream_frame.h"

namespace pelorin::remote::stream {

enum class ConnEnd {
  closed,        // end of stream or a read error
  bad_length,    // an incoming frame length of 0 or above 8 MiB
  write_failed,  // a write to the socket failed
  backlog,       // the starter does not read: too much waits to be written
};

// Bytes that may wait to be written before a further message ends the session:
// far above the frames the credits allow in flight and one clipboard answer.
inline constexpr std::size_t kMaxWriteBacklog = 64u << 20;

class Conn {
 public:
  using FrameHandler = std::function<void(const Frame&)>;
  using EndHandler = std::function<void(ConnEnd)>;

  // Connects to `path`; none when the path does not fit, the connection fails,
  // or the peer does not run as `uid` (the token is never sent to it).
  static std::unique_ptr<Conn> open(std::string_view path, uid_t uid);
  // Takes a connected socket (tests use a socket pair).
  explicit Conn(int fd);
  // Stops the reader and the write queue (tests; the helper ends by exiting).
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  void send(MessageType type, std::string_view payload);
  void json(MessageType type, const json::OrderedJson& object);
  // A message of which only the newest counts (statistics, a clipboard answer):
  // at most one of each type waits; a newer one replaces the one not yet written.
  void send_latest(MessageType type, const json::OrderedJson& object);
  // Bytes queued and not yet written.
  std::size_t backlog() const { return backlog_.load(); }

  // Starts the reader thread. Called once.
  void read_loop(FrameHandler on_frame, EndHandler on_end);

 private:
  // Counts a frame of `size` bytes in; false (and the session ends) when the backlog is already full.
  bool admit(std::size_t size);
  void write_frame(const std::string& frame);
  void end(ConnEnd why);

  int fd_;
  std::atomic<bool> ended_{false};
  std::mutex end_mu_;
  EndHandler on_end_;                // set by read_loop
  std::optional<ConnEnd> early_end_;  // an end seen before read_loop (a failed hello write)
  std::atomic<std::size_t> backlog_{0};
  std::mutex latest_mu_;
  std::map<MessageType, std::string> latest_;  // per type, the newest frame waiting to be written
  std::optional<pthread_t> reader_;
  helpers::SerialQueue wq_{"stream write"};
};

}  // namespace pelorin::remote::stream
