/*
 * Tests the outgoing queue's byte limit, its wake and close callbacks, and the return of message
 * storage to MessageBuffers. Each test builds a fresh Counted fixture and calls enqueue_outgoing
 * and the writer-side functions directly. No writer task runs, so the channel's items, counters
 * and flags show exactly what those calls left.
 */
#include "broker/outgoing.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace pelorin::broker {
namespace {

// Fixture whose callbacks only count calls; they capture this, so a copy would share the channel
// but its counts would still land in the original.
struct Counted {
  Connection connection{std::make_shared<OutgoingChannel>()};
  int wakes = 0;
  int closes = 0;
  Counted() {
    connection.channel->wake_writer = [this] { ++wakes; };
    connection.channel->raise_close = [this] { ++closes; };
  }
};

TEST(OutgoingQueue, ExactlySixtyFourMebibytesIsAcceptedOneMoreByteMarksDead) {
  Counted c;
  OutgoingChannel& channel = *c.connection.channel;
  Message big = make_message(std::string(kOutgoingQueueLimit - 1, 'x'));
  enqueue_outgoing(c.connection, big);
  // (limit − 1) + 1 equals the limit, and the check accepts a total of at most the limit, so both
  // messages are queued.
  enqueue_outgoing(c.connection, make_message("y"));  // total exactly 67,108,864
  EXPECT_FALSE(channel.dead.load());
  EXPECT_EQ(channel.queued_bytes.load(), 67'108'864u);
  EXPECT_EQ(channel.items.size(), 2u);

  enqueue_outgoing(c.connection, make_message("z"));  // one more byte
  EXPECT_TRUE(channel.dead.load());
  EXPECT_TRUE(close_requested(channel));
  EXPECT_EQ(c.closes, 1);
  EXPECT_EQ(channel.items.size(), 2u);              // the overflowing message was not queued
  EXPECT_EQ(channel.queued_bytes.load(), 67'108'865u);  // and the counter not reduced

  enqueue_outgoing(c.connection, make_message("later"));  // dead: dropped, not counted
  EXPECT_EQ(channel.queued_bytes.load(), 67'108'865u);
  // Once dead, enqueue_outgoing returns before touching the count, so the close is not raised
  // again.
  EXPECT_EQ(c.closes, 1);
}

TEST(OutgoingQueue, WrittenBytesMakeRoomAgain) {
  Counted c;
  OutgoingChannel& channel = *c.connection.channel;
  Message half = make_message(std::string(kOutgoingQueueLimit / 2, 'x'));
  enqueue_outgoing(c.connection, half);
  // The same Message is queued twice: 2 × 32 MiB reach the limit exactly. After one half is marked
  // written, queueing it again brings the count back to 64 MiB without crossing it.
  enqueue_outgoing(c.connection, half);
  auto taken = take_outgoing(channel);
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].get(), half.get());  // shared, not copied
  mark_written(channel, half->size());
  enqueue_outgoing(c.connection, half);
  EXPECT_FALSE(channel.dead.load());
  EXPECT_EQ(channel.queued_bytes.load(), kOutgoingQueueLimit);
}

TEST(OutgoingQueue, WakesAWaitingWriterOnceAndKeepsOrder) {
  Counted c;
  OutgoingChannel& channel = *c.connection.channel;
  // take_outgoing on an empty queue sets writer_waiting. The first enqueue wakes the writer and
  // clears the flag, so the second finds no waiting writer.
  EXPECT_TRUE(take_outgoing(channel).empty());  // the writer now waits
  enqueue_outgoing(c.connection, make_message("1"));
  enqueue_outgoing(c.connection, make_message("2"));
  EXPECT_EQ(c.wakes, 1);
  auto taken = take_outgoing(channel);
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(*taken[0], "1");
  EXPECT_EQ(*taken[1], "2");
  // The last take returned messages, so writer_waiting stayed false and this enqueue calls no
  // wake.
  enqueue_outgoing(c.connection, make_message("3"));  // writer busy: no wake needed
  EXPECT_EQ(c.wakes, 1);
}

TEST(OutgoingQueue, AfterTheWriterEndedMessagesAreDroppedButCounted) {
  Counted c;
  OutgoingChannel& channel = *c.connection.channel;
  // Closed before any send: messages are discarded, but the byte count still grows. A connection
  // whose writer has gone is therefore still marked dead once more than 64 MiB has been offered.
  close_outgoing(channel);
  Message big = make_message(std::string(kOutgoingQueueLimit, 'x'));
  enqueue_outgoing(c.connection, big);
  EXPECT_TRUE(channel.items.empty());
  EXPECT_FALSE(channel.dead.load());
  enqueue_outgoing(c.connection, make_message("x"));  // 64 MiB more offered: dead
  EXPECT_TRUE(channel.dead.load());
  EXPECT_EQ(c.closes, 1);
}

TEST(OutgoingQueue, ConcurrentSendersLoseNothingAndDieOnce) {
  Counted c;
  OutgoingChannel& channel = *c.connection.channel;
  Message piece = make_message(std::string(1024 * 1024, 'x'));
  std::vector<std::thread> senders;
  // fetch_add gives each piece a distinct total from 1 to 128 MiB. Which pieces fit depends only
  // on the order of the adds, not on timing, and the dead flag's exchange admits a single close.
  for (int t = 0; t < 8; ++t) {
    senders.emplace_back([&] {
      for (int i = 0; i < 16; ++i) enqueue_outgoing(c.connection, piece);
    });
  }
  for (auto& s : senders) s.join();
  // 128 MiB offered against a 64 MiB bound: exactly 64 pieces fit, one overflow kills it.
  EXPECT_EQ(channel.items.size(), 64u);
  EXPECT_TRUE(channel.dead.load());
  EXPECT_EQ(c.closes, 1);
}

// A message's storage comes back to its producer's buffers once the last
// queue holding it drops it, on whatever thread that happens; a few are kept.
TEST(MessageBuffers, StorageComesBackWhenTheLastHolderDropsTheMessage) {
  auto buffers = std::make_shared<MessageBuffers>();
  std::string text = buffers->take();
  text.assign(20000, 'x');
  const char* storage = text.data();
  Message message = buffers->wrap(std::move(text));
  EXPECT_EQ(*message, std::string(20000, 'x'));
  Message held_by_another_queue = message;
  message.reset();
  // While another holder remains, the deleter has not run, so take() returns a fresh default
  // string whose capacity matches an empty one.
  EXPECT_EQ(buffers->take().capacity(), std::string().capacity()) << "still held";
  // Dropping the last reference on another thread runs the deleter there, which takes the buffers'
  // mutex to return the storage.
  std::thread([m = std::move(held_by_another_queue)]() mutable { m.reset(); }).join();
  std::string again = buffers->take();
  // take() moves the returned string out, and clear() kept its 20000-byte allocation, so the data
  // pointer identifies the very storage written earlier.
  EXPECT_EQ(again.data(), storage);
  EXPECT_TRUE(again.empty());

  std::vector<Message> many;
  // kKept + 3 messages, so that when they come back the free list fills up and the surplus strings
  // are freed.
  for (std::size_t i = 0; i < MessageBuffers::kKept + 3; ++i) many.push_back(buffers->wrap(std::string(100, 'y')));
  Message outliving = buffers->wrap("last");
  // Each message's deleter still owns the buffers, so clearing the messages afterwards returns
  // their storage into a live object.
  buffers.reset();  // the producer goes first
  many.clear();
  EXPECT_EQ(*outliving, "last");
}

}  // namespace
}  // namespace pelorin::broker
