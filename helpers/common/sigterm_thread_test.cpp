#include "helpers/common/sigterm_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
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

TEST(SigtermThread, ASigtermBeforeTheThreadStartsWaitsForIt) {
  // In a child of its own: this test process already has a SIGTERM thread.
  struct Case {
    const char* name;
    bool unblock;  // let the pending SIGTERM act instead of starting the thread
    bool handled;
  } cases[] = {{"read by the thread started later", false, true}, {"unblocked: it ends the process", true, false}};
  for (const auto& c : cases) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (block_sigterm()) _exit(1);
      kill(getpid(), SIGTERM);
      usleep(20000);  // the process lives on with the signal pending
      if (c.unblock) (void)unblock_sigterm();
      (void)start_sigterm_thread([] { _exit(7); });
      for (;;) pause();
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (c.handled) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << c.name << ": status " << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << c.name << ": status " << status;
    }
  }
}
