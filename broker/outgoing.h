// The handle through which any thread sends messages to one client connection,
// and the bounded, never-blocking queue behind it; and the buffers that a
// producer's messages return to once written.
//
// Threads: any thread queues (enqueue_outgoing takes only the channel's own
// mutex, briefly, and may run under a pty's screen lock); the connection's
// writer, on the runtime thread, takes the queued messages and counts them
// written. A message is dropped by whichever thread holds its last reference.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/json.h"

namespace pelorin::broker {

// One serialized message; shared so that many queues can hold it without copies.
using Message = std::shared_ptr<const std::string>;

// Bytes that may wait unsent for one connection; one byte more marks it dead.
inline constexpr std::uint64_t kOutgoingQueueLimit = 64ull * 1024 * 1024;

// Shared between the connection's tasks and every thread that sends to it.
struct OutgoingChannel {
  std::atomic<std::uint64_t> queued_bytes{0};  // accepted and not yet written
  std::atomic<bool> dead{false};               // set once the limit was exceeded; never cleared

  // Called (outside the queue lock) when a message lands in an empty queue whose
  // writer waits, and when the connection is marked dead. Both run on the caller's
  // thread and must only hand work to the runtime. Set before the channel is shared.
  std::function<void()> wake_writer;
  std::function<void()> raise_close;

  std::mutex mutex;
  std::deque<Message> items;  // guarded by mutex
  bool closed = false;        // guarded by mutex: the writer has gone, messages are dropped
  bool writer_waiting = false;  // guarded by mutex
  bool close_raised = false;    // guarded by mutex: the close permit
};

// The connection handle: cheap to copy, every copy names the same channel.
struct Connection {
  std::shared_ptr<OutgoingChannel> channel;
};

// Queues one serialized message; never blocks, never fails towards the caller.
void enqueue_outgoing(const Connection& connection, const Message& message);

// Serializes `value` compactly (keys in insertion order) and queues it.
void send_to_connection(const Connection& connection, const json::OrderedJson& value);

// Wraps serialized text as a shareable message.
Message make_message(std::string text);

// Text buffers for the messages of one producer (a pty's output thread) that
// come back once every queue holding a message has dropped it, so that a
// steady flood reuses a few buffers instead of allocating each message's text
// and freeing it on the runtime thread (which also gives its pages back to
// the system, to be faulted in again by the next message). Any thread may
// drop a message; the buffers outlive the producer as long as messages do.
class MessageBuffers : public std::enable_shared_from_this<MessageBuffers> {
 public:
  static constexpr std::size_t kKept = 8;

  // An empty string, with the storage of an earlier message when one came back.
  std::string take();
  // Wraps `text` as a message whose storage comes back here.
  Message wrap(std::string text);

 private:
  void give_back(std::string text);

  std::mutex mutex_;
  std::vector<std::string> free_;  // guarded by mutex_; at most `kept`
};

// Writer side: takes every queued message (empty when none); when none are
// queued it records that the writer waits, so the next message wakes it.
std::deque<Message> take_outgoing(OutgoingChannel& channel);

// Writer side: a message of `bytes` was written to the socket.
void mark_written(OutgoingChannel& channel, std::uint64_t bytes);

// Writer side: the writer has ended; later messages are dropped, queued ones discarded.
void close_outgoing(OutgoingChannel& channel);

// True once the close permit has been raised (dead connection).
bool close_requested(OutgoingChannel& channel);

}  // namespace pelorin::broker
