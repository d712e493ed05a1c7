/*
 * Runs a SerialQueue: one worker thread takes entries from a map ordered by due time and then
 * posting sequence, guarded by one mutex and woken through one condition variable. post,
 * post_after and repeat all go through schedule, which inserts an entry and wakes the loop. The
 * loop waits until the earliest entry is due and runs its task with the lock released; for a
 * repeating timer it queues the next run first. Cancelling only removes the id from live_timers_,
 * so a run of that timer already in the queue is dropped when it comes due.
 */
#include "helpers/common/serial_queue.h"

#include <future>

#include "common/thread.h"

namespace pelorin::helpers {

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)) {
  // label_ is set in the initialiser list before the thread starts in the body, so the new thread
  // can read it for its name.
  thread_ = std::thread([this] {
    thread::set_current_name(label_);
    loop();
  });
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Tasks not yet started are dropped under the lock. The loop then sees stopping_ and exits
    // after any running task, and schedule accepts nothing more.
    pending_.clear();
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void SerialQueue::schedule(Clock::time_point at, Entry entry) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    pending_.emplace(std::make_pair(at, sequence_++), std::move(entry));
  }
  wake_.notify_one();
}

void SerialQueue::post(Task task) { schedule(Clock::now(), Entry{std::move(task)}); }

void SerialQueue::post_after(std::chrono::nanoseconds delay, Task task) {
  schedule(Clock::now() + delay, Entry{std::move(task)});
}

void SerialQueue::sync(Task task) {
  if (is_current()) {
    task();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  // The references to task and done stay valid because this frame does not return until the future
  // is ready.
  post([&] {
    task();
    done.set_value();
  });
  finished.wait();
}

SerialQueue::TimerId SerialQueue::repeat(std::chrono::nanoseconds first, std::chrono::nanoseconds interval,
                                         Task task) {
  TimerId id;
  {
    std::lock_guard lock(mutex_);
    id = next_timer_++;
    // The id is marked live before its first run is scheduled, so the loop cannot mistake that run
    // for a cancelled one.
    live_timers_[id] = true;
  }
  schedule(Clock::now() + first, Entry{std::move(task), id, interval});
  return id;
}

void SerialQueue::cancel(TimerId id) {
  std::lock_guard lock(mutex_);
  live_timers_.erase(id);
}

void SerialQueue::loop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (pending_.empty()) {
      // Both waits go back to the top of the loop, so a spurious wakeup, a new earlier entry and
      // stopping_ are all handled by the same checks.
      wake_.wait(lock);
      continue;
    }
    auto first = pending_.begin();
    auto due = first->first.first;
    if (Clock::now() < due) {
      wake_.wait_until(lock, due);
      continue;
    }
    Entry entry = std::move(first->second);
    pending_.erase(first);
    if (entry.timer != 0) {
      // A run of a cancelled timer is dropped without running and without queuing a next run.
      if (!live_timers_.contains(entry.timer)) continue;
      // Plan the next run from this run's planned time; skip runs already missed.
      auto next = due + entry.interval;
      auto now = Clock::now();
      if (next <= now && entry.interval.count() > 0) {
        // Example: a run planned at 10 ms with a 5 ms interval gives next = 15 ms. If now is 27
        // ms, missed = 12/5 + 1 = 3, and next becomes 30 ms, the first planned time after now.
        auto missed = (now - next) / entry.interval + 1;
        next += missed * entry.interval;
      }
      // The next run is queued before this one runs, so a task that cancels its own timer removes
      // the id in time for that queued run to be dropped.
      pending_.emplace(std::make_pair(next, sequence_++), Entry{entry.task, entry.timer, entry.interval});
    }
    // The lock is released while the task runs, so the task can post, schedule or cancel on this
    // same queue without deadlocking.
    lock.unlock();
    entry.task();
    lock.lock();
  }
}

}  // namespace pelorin::helpers
