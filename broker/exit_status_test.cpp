/*
 * Checks decode_child_exit against the wait statuses of real forked children: a normal exit,
 * including the top code 255, a kill by signal, and a stopped child, which must decode to a zero
 * code and a zero signal.
 */
#include "broker/exit_status.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace pelorin::broker {
namespace {

// Real children give real wait statuses.
ChildExit run_and_collect(void (*body)()) {
  pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return decode_child_exit(status);
}

TEST(ChildExit, CodesSignalsAndStops) {
  auto exited = run_and_collect([] { _exit(3); });
  EXPECT_EQ(exited.code, 3);
  EXPECT_EQ(exited.signal, 0);

  auto killed = run_and_collect([] { raise(SIGKILL); });
  EXPECT_EQ(killed.code, 0);
  EXPECT_EQ(killed.signal, SIGKILL);

  auto high = run_and_collect([] { _exit(255); });
  EXPECT_EQ(high.code, 255);

  pid_t pid = fork();
  if (pid == 0) {
    raise(SIGSTOP);
    _exit(0);
  }
  int status = 0;
  // WUNTRACED makes waitpid report the stop instead of waiting for the child to end.
  waitpid(pid, &status, WUNTRACED);
  ASSERT_TRUE(WIFSTOPPED(status));
  auto stopped = decode_child_exit(status);
  EXPECT_EQ(stopped.code, 0);
  EXPECT_EQ(stopped.signal, 0);
  // The stopped child is killed and collected so that the test leaves no child behind.
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
}

}  // namespace
}  // namespace pelorin::broker
