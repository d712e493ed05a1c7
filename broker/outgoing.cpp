/*
 * Implements the per-connection outgoing queue and the recycled message buffers. Senders on any
 * thread add to the byte count first, then queue under the channel mutex. The writer swaps out the
 * whole deque and subtracts what it wrote. Crossing the limit marks the channel dead once and
 * raises its close. A wrapped message's deleter returns its emptied string to a small free list.
 */
#include "broker/outgoing.h"

#include "broker/log_line.h"

namespace pelorin::broker {

Message make_message(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

std::string MessageBuffers::take() {
  std::lock_guard lock(mutex_);
  if (free_.empty()) return {};
  std::string text = std::move(free_.back());
  free_.pop_back();
  return text;
}

Message MessageBuffers::wrap(std::string text) {
  // The deleter holds a shared_ptr to the buffers, so they stay alive until the last wrapped
  // message is dropped, even after the producer releases its own reference.
  return Message(new std::string(std::move(text)), [buffers = shared_from_this()](const std::string* done) {
    std::unique_ptr<std::string> owned(const_cast<std::string*>(done));
    buffers->give_back(std::move(*owned));
  });
}

void MessageBuffers::give_back(std::string text) {
  // clear() keeps the capacity, so a later take() reuses this storage; once kKept strings are
  // waiting, further returns are simply freed.
  text.clear();
  std::lock_guard lock(mutex_);
  if (free_.size() < kKept) free_.push_back(std::move(text));
}

void enqueue_outgoing(const Connection& connection, const Message& message) {
  OutgoingChannel& channel = *connection.channel;
  if (channel.dead.load(std::memory_order_relaxed)) return;
  const std::uint64_t length = message->size();
  // The count grows before the limit check and a refused message's length is never subtracted, so
  // each concurrent sender sees its own distinct running total.
  const std::uint64_t total = channel.queued_bytes.fetch_add(length, std::memory_order_relaxed) + length;
  if (total <= kOutgoingQueueLimit) {
    bool wake = false;
    {
      std::lock_guard lock(channel.mutex);
      if (channel.closed) return;  // the writer has gone; the count keeps the bytes
      channel.items.push_back(message);
      wake = channel.writer_waiting;
      channel.writer_waiting = false;
    }
    if (wake && channel.wake_writer) channel.wake_writer();
    return;
  }
  // exchange lets exactly one overflowing sender log and raise the close, even when several cross
  // the limit at the same moment.
  if (channel.dead.exchange(true)) return;
  log_line("dropping a connection that stopped reading (" + std::to_string(kOutgoingQueueLimit >> 20) +
           " MB waiting)");
  {
    std::lock_guard lock(channel.mutex);
    channel.close_raised = true;
  }
  if (channel.raise_close) channel.raise_close();
}

void send_to_connection(const Connection& connection, const json::OrderedJson& value) {
  enqueue_outgoing(connection, make_message(json::dump(value)));
}

std::deque<Message> take_outgoing(OutgoingChannel& channel) {
  std::deque<Message> taken;
  std::lock_guard lock(channel.mutex);
  taken.swap(channel.items);
  // Recording the wait under the same lock as the push lets the next enqueue_outgoing see it and
  // wake the writer exactly once.
  channel.writer_waiting = taken.empty();
  return taken;
}

void mark_written(OutgoingChannel& channel, std::uint64_t bytes) {
  channel.queued_bytes.fetch_sub(bytes, std::memory_order_relaxed);
}

void close_outgoing(OutgoingChannel& channel) {
  std::lock_guard lock(channel.mutex);
  channel.closed = true;
  channel.writer_waiting = false;
  channel.items.clear();
}

bool close_requested(OutgoingChannel& channel) {
  std::lock_guard lock(channel.mutex);
  return channel.close_raised;
}

}  // namespace pelorin::broker
