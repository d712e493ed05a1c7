// Named serial queues: one thread each, running posted tasks one at a time in
// the order they were posted, and timers that post a task later or repeatedly.
//
// Thread contract: every member may be called from any thread. Tasks run on the
// queue's own thread, never two at once. A task posted with a delay runs after
// that delay (on the monotonic clock), after tasks already due. `sync` waits for
// its task and runs it inline when called from the queue's own thread, so a
// task may hop to its own queue without deadlocking. Destroying a queue drops
// the tasks that have not started, waits for a running one and joins the thread;
// a task must not destroy its own queue.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace pelorin::helpers {

// Where a piece of logic posts its work; the serial queue below is the real one
// and tests drive their own.
class TaskQueue {
 public:
  using Task = std::function<void()>;
  virtual ~TaskQueue() = default;
  virtual void post(Task task) = 0;
  virtual void post_after(std::chrono::nanoseconds delay, Task task) = 0;
  // Runs `task` on the queue and returns once it has run.
  virtual void sync(Task task) = 0;
};

class SerialQueue final : public TaskQueue {
 public:
  using TimerId = std::uint64_t;

  // Starts the queue's thread, named after `label` (cut to the kernel's 15 bytes).
  explicit SerialQueue(std::string label);
  ~SerialQueue() override;
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& label() const { return label_; }
  bool is_current() const { return std::this_thread::get_id() == thread_.get_id(); }

  void post(Task task) override;
  void post_after(std::chrono::nanoseconds delay, Task task) override;
  void sync(Task task) override;

  // Runs `task` first after `first`, then every `interval` measured from the
  // planned time of the previous run (a late run does not shift later ones;
  // runs missed while the queue was busy are skipped). Cancelled by `cancel`.
  TimerId repeat(std::chrono::nanoseconds first, std::chrono::nanoseconds interval, Task task);
  void cancel(TimerId id);

 private:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    Task task;
    TimerId timer = 0;  // repeating timer this run belongs to, 0 for a plain task
    std::chrono::nanoseconds interval{0};
  };
  void loop();
  void schedule(Clock::time_point at, Entry entry);

  std::string label_;
  std::mutex mutex_;
  std::condition_variable wake_;
  // Due time and posting order: tasks with the same due time run in posting order.
  std::multimap<std::pair<Clock::time_point, std::uint64_t>, Entry> pending_;
  std::map<TimerId, bool> live_timers_;
  std::uint64_t sequence_ = 0;
  TimerId next_timer_ = 1;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace pelorin::helpers
