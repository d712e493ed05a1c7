/*
 * Tests that thread names are cut to 15 bytes at character boundaries, that a started thread
 * carries its name and at least the stack it asked for, and that a lowered niceness belongs to the
 * lowering thread alone and is inherited by threads it then starts.
 */
#include "common/thread.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>

using namespace pelorin::thread;

TEST(Thread, NamesAreCutTo15BytesOnCharacterBoundaries) {
  EXPECT_EQ(kernel_name("pelorin-helper-wait"), "pelorin-helper-");
  EXPECT_EQ(kernel_name("reaper"), "reaper");
  // The name is 16 bytes long, so only its last byte goes.
  EXPECT_EQ(kernel_name("pty 0123456789ab"), "pty 0123456789a");
  // 14 ASCII bytes then a two-byte character: the character is dropped whole.
  EXPECT_EQ(kernel_name("abcdefghijklmn\xC3\xA9"), "abcdefghijklmn");
}

TEST(Thread, StartsNamedThreadWithStack) {
  std::promise<std::pair<std::string, std::size_t>> seen;
  auto tid = start_joinable("pelorin-helper-wait", 256 * 1024, [&] {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    std::size_t stack = 0;
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    // The body reports through a promise, so the checks run on the test thread after the join.
    seen.set_value({name, stack});
  });
  ASSERT_TRUE(tid);
  pthread_join(*tid, nullptr);
  auto [name, stack] = seen.get_future().get();
  EXPECT_EQ(name, "pelorin-helper-");
  // The test accepts a larger stack than the one asked for.
  EXPECT_GE(stack, 256u * 1024);
}

TEST(Thread, LoweredPriorityIsTheThreadsOwnAndPassesToItsThreads) {
  auto niceness = [](pid_t tid) {
    errno = 0;
    const int value = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    EXPECT_EQ(errno, 0);
    return value;
  };
  const int mine = niceness(gettid());
  std::promise<std::pair<int, int>> seen;
  auto tid = start_joinable("lowered", 0, [&] {
    lower_current_priority(5);
    std::promise<int> inner;
    auto child = start_joinable("inherits", 0, [&] { inner.set_value(niceness(gettid())); });
    // The child is started after the lowering, so it begins with the lowered niceness.
    pthread_join(*child, nullptr);
    seen.set_value({niceness(gettid()), inner.get_future().get()});
  });
  ASSERT_TRUE(tid);
  pthread_join(*tid, nullptr);
  auto [lowered, inherited] = seen.get_future().get();
  // Niceness cannot exceed 19, so a test thread that is already nice expects the cap.
  EXPECT_EQ(lowered, std::min(mine + 5, 19));
  EXPECT_EQ(inherited, lowered);
  // The test thread's own niceness is unchanged, which shows the change is per thread.
  EXPECT_EQ(niceness(gettid()), mine);
}
