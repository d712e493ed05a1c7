/*
 * Reads a descriptor on the caller's thread and posts each chunk to a task queue, pausing while
 * too many posted chunks are still unhandled.
 */
#include "helpers/focuswatch/input_reader.h"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pelorin::focuswatch {

void read_input(int fd, helpers::TaskQueue& queue, std::function<void(std::string_view)> handle) {
  // Shared with the posted tasks, which may run after the reading has ended.
  struct Shared {
    std::function<void(std::string_view)> handle;
    std::mutex mutex;
    std::condition_variable handed;
    int queued = 0;
  };
  // Shared is held through shared_ptr because posted tasks may outlive this function.
  auto shared = std::make_shared<Shared>();
  shared->handle = std::move(handle);
  std::vector<char> buffer(kInputChunkBytes);
  for (;;) {
    {
      std::unique_lock lock(shared->mutex);
      // Waiting before each read keeps at most kMaxQueuedInputChunks chunks posted and unhandled
      // at once.
      shared->handed.wait(lock, [&] { return shared->queued < kMaxQueuedInputChunks; });
    }
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    // End of input, or any read error other than EINTR, ends reading; chunks already posted still
    // run.
    if (n <= 0) return;
    {
      std::lock_guard lock(shared->mutex);
      // Counted before posting, so the task's decrement can never come first.
      ++shared->queued;
    }
    queue.post([shared, chunk = std::string(buffer.data(), static_cast<std::size_t>(n))] {
      shared->handle(chunk);
      {
        std::lock_guard lock(shared->mutex);
        --shared->queued;
      }
      shared->handed.notify_one();
    });
  }
}

}  // namespace pelorin::focuswatch
