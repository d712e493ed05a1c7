/*
 * Tests the serial queue's thread contract with real threads and real time: posting order, the
 * thread name, no overlap between tasks, sync running inline on the queue thread, order by due
 * time, a repeating timer cancelled from its own task, and unstarted tasks dropped on destruction.
 */
#include "helpers/common/serial_queue.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <future>
#include <vector>

using namespace pelorin::helpers;
using namespace std::chrono_literals;

namespace {
std::string current_thread_name() {
  // Thread names hold at most 15 bytes plus the terminator, hence 16 bytes.
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}
}  // namespace

TEST(SerialQueue, RunsTasksInPostingOrderOnItsOwnNamedThread) {
  SerialQueue queue("pelorin.tap.control");
  std::vector<int> order;
  std::string name;
  for (int i = 0; i < 100; ++i) queue.post([&, i] { order.push_back(i); });
  // sync is queued behind the 100 posted tasks, so when it returns they have all run and order can
  // be read without a lock.
  queue.sync([&] { name = current_thread_name(); });
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  // The label is cut to its first 15 bytes.
  EXPECT_EQ(name, "pelorin.tap.con");
}

TEST(SerialQueue, NeverRunsTwoTasksAtOnce) {
  SerialQueue queue("q");
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t)
    posters.emplace_back([&] {
      for (int i = 0; i < 200; ++i)
        queue.post([&] {
          // A second task running at the same time would see a non-zero count and set overlapped.
          if (inside.fetch_add(1) != 0) overlapped = true;
          inside.fetch_sub(1);
        });
    });
  for (auto& p : posters) p.join();
  queue.sync([] {});
  EXPECT_FALSE(overlapped);
}

TEST(SerialQueue, SyncFromItsOwnThreadRunsInline) {
  SerialQueue queue("q");
  bool inner_ran = false;
  queue.sync([&] { queue.sync([&] { inner_ran = true; }); });
  EXPECT_TRUE(inner_ran);
}

TEST(SerialQueue, DelayedTasksRunByDueTimeAfterTheirDelay) {
  SerialQueue queue("q");
  std::vector<int> order;
  std::promise<void> done;
  auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration waited{};
  queue.post_after(60ms, [&] {
    order.push_back(2);
    waited = std::chrono::steady_clock::now() - start;
    done.set_value();
  });
  // The tasks are posted out of due order: the plain post is due at once, then the 20 ms one, then
  // the 60 ms one, and the run order must follow due times.
  queue.post_after(20ms, [&] { order.push_back(1); });
  queue.post([&] { order.push_back(0); });
  done.get_future().wait();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_GE(waited, 60ms);
}

TEST(SerialQueue, RepeatingTimerRunsUntilCancelled) {
  SerialQueue queue("q");
  std::atomic<int> runs{0};
  std::promise<void> third;
  SerialQueue::TimerId id = 0;
  id = queue.repeat(5ms, 5ms, [&] {
    if (++runs == 3) {
      // The next run is already queued when the third run cancels, so it must be dropped rather
      // than run.
      queue.cancel(id);
      third.set_value();
    }
  });
  third.get_future().wait();
  // 30 ms spans several 5 ms intervals, long enough for further runs to show up if the timer were
  // still live.
  std::this_thread::sleep_for(30ms);
  queue.sync([] {});
  EXPECT_EQ(runs, 3);
}

TEST(SerialQueue, DestructionDropsTasksNotYetStarted) {
  std::atomic<bool> late_ran{false};
  {
    SerialQueue queue("q");
    // The task is due in 10 s; the destructor clears it and joins at once instead of waiting for
    // it.
    queue.post_after(10s, [&] { late_ran = true; });
  }
  EXPECT_FALSE(late_ran);
}
