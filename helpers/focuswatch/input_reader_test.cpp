#include "helpers/focuswatch/input_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "common/files.h"

namespace pelorin::focuswatch {
namespace {

using namespace std::chrono_literals;

// Holds posted tasks until the test runs them; tasks may be posted from any thread.
class HeldQueue final : public helpers::TaskQueue {
 public:
  void post(Task task) override {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    posted_.notify_all();
  }
  void post_after(std::chrono::nanoseconds, Task task) override { post(std::move(task)); }
  void sync(Task task) override { task(); }

  // How many tasks are held once at least `n` are, or `limit` has passed.
  std::size_t held(std::size_t n = 0, std::chrono::milliseconds limit = 0ms) {
    std::unique_lock lock(mutex_);
    posted_.wait_for(lock, limit, [&] { return tasks_.size() >= n; });
    return tasks_.size();
  }
  void run_held() {
    std::deque<Task> taken;
    {
      std::lock_guard lock(mutex_);
      taken.swap(tasks_);
    }
    for (Task& task : taken) task();
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<Task> tasks_;
};

TEST(InputReader, StopsReadingWhileChunksWaitOnTheQueueAndLosesNothing) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  HeldQueue queue;
  std::string received;
  std::atomic<bool> reader_done = false;
  std::thread reader([&] {
    read_input(fds[0], queue, [&](std::string_view chunk) { received.append(chunk); });
    reader_done = true;
  });
  // Much more than the queued chunks and the pipe together hold.
  std::string sent;
  for (std::size_t i = 0; i < 64 * kInputChunkBytes; ++i) sent += static_cast<char>('a' + i % 23);
  std::atomic<bool> written = false;
  std::thread writer([&] {
    EXPECT_FALSE(files::write_all(fds[1], sent));
    written = true;
    ::close(fds[1]);
  });

  EXPECT_EQ(queue.held(kMaxQueuedInputChunks, 10s), static_cast<std::size_t>(kMaxQueuedInputChunks));
  // While they wait nothing more is read, and the writer waits too.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(queue.held(), static_cast<std::size_t>(kMaxQueuedInputChunks));
  EXPECT_FALSE(written);

  // Handling them lets reading go on, to the end of the input.
  while (!reader_done) {
    EXPECT_LE(queue.held(1, 20ms), static_cast<std::size_t>(kMaxQueuedInputChunks));
    queue.run_held();
  }
  queue.run_held();
  reader.join();
  writer.join();
  ::close(fds[0]);
  EXPECT_TRUE(received == sent) << received.size() << " of " << sent.size() << " bytes, in order";
}

}  // namespace
}  // namespace pelorin::focuswatch
