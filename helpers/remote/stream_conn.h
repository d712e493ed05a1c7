// The helper's end of the stream socket: connects as a client, checks that the
// peer runs as this user before anything is sent, writes frames on a serial
// write queue and cuts incoming bytes into frames on a reader thread.
//
// Threads: send/json/send_stats may be called from any thread; every write runs
// on the write queue, one whole frame at a time, in the order queued. The frame
// handler runs on the reader thread, one frame at a time. on_end runs once, on
// the reader thread (end of stream, read error, bad length) or on the write
// queue (failed write); the session ends the process from it.
// Writes never raise SIGPIPE (MSG_NOSIGNAL) and retry on EINTR.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <string>
#include <string_view>

#include "common/json.h"
#include "helpers/common/serial_queue.h"
#include "helpers/remote/stream_frame.h"

namespace pelorin::remote::stream {

enum class ConnEnd {
  closed,        // end of stream or a read error
  bad_length,    // an incoming frame length of 0 or above 8 MiB
  write_failed,  // a write to the socket failed
};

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
  // Statistics: at most one waiting write; a newer one replaces a stale one not yet
  // written, so a starter that stops reading cannot make them pile up.
  void send_stats(const json::OrderedJson& object);

  // Starts the reader thread. Called once.
  void read_loop(FrameHandler on_frame, EndHandler on_end);

 private:
  void write_frame(const std::string& frame);
  void end(ConnEnd why);

  int fd_;
  std::atomic<bool> ended_{false};
  std::mutex end_mu_;
  EndHandler on_end_;                // set by read_loop
  std::optional<ConnEnd> early_end_;  // an end seen before read_loop (a failed hello write)
  std::mutex stats_mu_;
  std::optional<std::string> stats_;  // the statistics frame waiting to be written
  std::optional<pthread_t> reader_;
  helpers::SerialQueue wq_{"stream write"};
};

}  // namespace pelorin::remote::stream
