#include "helpers/common/sigterm_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

using namespace pelorin::helpers;

TEST(SigtermThread, EachSigtermCallsTheHandlerOnItsOwnThread) {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> threads;
  ASSERT_FALSE(start_sigterm_thread([&] {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard lock(m);
    threads.emplace_back(name);
    cv.notify_all();
  }));
  // The process survives SIGTERM: it is blocked here and read by the thread.
  for (int i = 1; i <= 2; ++i) {
    ASSERT_EQ(kill(getpid(), SIGTERM), 0);
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return threads.size() == std::size_t(i); }));
  }
  EXPECT_EQ(threads, (std::vector<std::string>{"pelorin-sigterm", "pelorin-sigterm"}));
}
