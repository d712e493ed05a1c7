// A task queue for tests: posted tasks run when the test says so, delayed
// ones once the test's clock (seconds, owned by the test) reaches them.
// Included by test sources only.
#pragma once

#include <chrono>
#include <map>
#include <utility>

#include "helpers/common/serial_queue.h"

namespace pelorin::helpers {

// Runs posted tasks when told to; delayed ones once the fake clock reaches them.
class ManualQueue final : public helpers::TaskQueue {
 public:
  explicit ManualQueue(const double& now) : now_(now) {}
  void post(Task task) override { delayed_.emplace(std::make_pair(now_, seq_++), std::move(task)); }
  void post_after(std::chrono::nanoseconds delay, Task task) override {
    delayed_.emplace(std::make_pair(now_ + std::chrono::duration<double>(delay).count(), seq_++), std::move(task));
  }
  void sync(Task task) override { task(); }
  // Runs every task due by now, including those that due tasks post.
  void run_due() {
    while (!delayed_.empty() && delayed_.begin()->first.first <= now_ + 1e-9) {
      Task t = std::move(delayed_.begin()->second);
      delayed_.erase(delayed_.begin());
      t();
    }
  }
  std::size_t pending() const { return delayed_.size(); }

 private:
  const double& now_;
  std::multimap<std::pair<double, int>, Task> delayed_;
  int seq_ = 0;
};

}  // namespace pelorin::helpers
