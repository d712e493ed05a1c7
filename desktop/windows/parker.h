// Parking a thread until another one wakes it: a wake that comes before the
// park is kept, so the next park returns at once. Any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace pelorin::desktop {

class Parker {
 public:
  void park() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return token_; });
    token_ = false;
  }
  // Parks for up to `limit`; true when a wake ended the park.
  bool park_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, limit, [this] { return token_; });
    return std::exchange(token_, false);
  }
  void unpark() {
    {
      std::lock_guard lock(mutex_);
      token_ = true;
    }
    cv_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool token_ = false;
};

}  // namespace pelorin::desktop
