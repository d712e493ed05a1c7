/*
 * Runs /bin/sh through spawn and reads what it prints on a pipe to check the child's descriptors,
 * signal state, environment, working folder, session, exit decoding and timed waits.
 */
#include "common/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "common/files.h"

using namespace pelorin::process;

namespace {
// The pipe is close-on-exec, so only the child's copy on stdout survives the exec. The parent
// closes its write end so that read sees end of file once the child exits, and the child is then
// reaped.
std::string run_capturing(SpawnOptions opts) {
  int p[2];
  EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
  opts.stdout_fd = p[1];
  auto pid = spawn(opts);
  ::close(p[1]);
  EXPECT_TRUE(pid);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(p[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(p[0]);
  wait_for(*pid);
  return out;
}
}  // namespace

TEST(Process, ChildHasOnlyStandardDescriptorsAndCleanSignals) {
  // The open descriptor above 2 must not show up in the child's /proc/self/fd.
  int leaked = ::open("/dev/null", O_RDONLY);  // deliberately not close-on-exec
  ASSERT_GT(leaked, 2);
  // The parent ignores SIGPIPE and blocks SIGUSR1, so the child's SigIgn and SigBlk show whether
  // spawn reset them.
  ignore_sigpipe();
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, nullptr);
  auto out = run_capturing({.program = "/bin/sh",
                            .argv = {"sh", "-c", "ls /proc/self/fd | sort -n | tr '\\n' ' '; grep -E '^(SigBlk|SigIgn)' /proc/self/status"}});
  pthread_sigmask(SIG_UNBLOCK, &block, nullptr);
  ::close(leaked);
  // ls itself opens one descriptor (3) to read the folder.
  EXPECT_EQ(out.substr(0, out.find("Sig")), "0 1 2 3 ");
  EXPECT_NE(out.find("SigBlk:\t0000000000000000"), std::string::npos) << out;
  // Standard signals (SIGPIPE among them) are back to default; glibc keeps its
  // own real-time signals 32 and 33 ignored (bits 31 and 32), which is not ours to change.
  auto ign = out.substr(out.find("SigIgn:\t") + 8, 16);
  // Bit n-1 stands for signal n, so the mask covers signals 1 to 31.
  EXPECT_EQ(std::stoull(ign, nullptr, 16) & 0x7FFFFFFFull, 0u) << out;
}

TEST(Process, EnvironmentCwdAndSession) {
  // The environment is replaced entirely; PATH is given so the shell can find ps. In a new
  // session, the session id equals the shell's pid.
  auto out = run_capturing({.program = "/bin/sh",
                            .argv = {"sh", "-c", "echo $FOO; pwd; ps -o sid= -p $$; echo $$"},
                            .env = std::vector<std::string>{"FOO=bar", "PATH=/usr/bin:/bin"},
                            .cwd = "/tmp",
                            .new_session = true});
  std::istringstream lines(out);
  std::string foo, cwd, sid, pid;
  // ps pads its field with spaces, which >> skips when reading the four tokens.
  lines >> foo >> cwd >> sid >> pid;
  EXPECT_EQ(foo, "bar");
  EXPECT_EQ(cwd, "/tmp");
  EXPECT_EQ(sid, pid);
}

TEST(Process, ExitDecoding) {
  auto pid = spawn({.program = "/bin/sh", .argv = {"sh", "-c", "exit 7"}});
  ASSERT_TRUE(pid);
  auto st = wait_for(*pid);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->code, 7);
  EXPECT_FALSE(st->signal);
  // The shell kills itself, so only the signal field is set.
  pid = spawn({.program = "/bin/sh", .argv = {"sh", "-c", "kill -TERM $$"}});
  st = wait_for(*pid);
  EXPECT_EQ(st->signal, SIGTERM);
  EXPECT_FALSE(st->code);
  EXPECT_FALSE(spawn({.program = "/nonexistent/program"}));
}

TEST(Process, WaitWithTimeOut) {
  using std::chrono::milliseconds;
  auto quick = spawn({.program = "/bin/sh", .argv = {"sh", "-c", "exit 3"}});
  ASSERT_TRUE(quick);
  auto done = wait_for(*quick, milliseconds(10000));
  ASSERT_TRUE(done && *done);
  EXPECT_EQ((*done)->code, 3);

  // Still running at the time-out: nothing, and the child stays ours to collect.
  auto slow = spawn({.program = "/bin/sleep", .argv = {"sleep", "30"}});
  ASSERT_TRUE(slow);
  // sleep 30 outlives 50 ms, so the result holds a value but no status.
  auto waited = wait_for(*slow, milliseconds(50));
  ASSERT_TRUE(waited);
  EXPECT_FALSE(*waited);
  ::kill(*slow, SIGKILL);
  // After SIGKILL, the process descriptor wakes the wait well before 10 s.
  auto killed = wait_for(*slow, milliseconds(10000));
  ASSERT_TRUE(killed && *killed);
  EXPECT_EQ((*killed)->signal, SIGKILL);

  // Not our child (already collected): an error, not a time-out.
  EXPECT_FALSE(wait_for(*quick, milliseconds(50)));
}

TEST(Process, VariablesSetForThisProcessOnlyStayOutOfChildren) {
  ::setenv("PELORIN_TEST_USER_SET", "user", 1);
  ::unsetenv("PELORIN_TEST_OWN");
  set_for_this_process_only("PELORIN_TEST_OWN", "own");
  // This variable was already set by the user, so it keeps its value and is not recorded.
  set_for_this_process_only("PELORIN_TEST_USER_SET", "own");
  EXPECT_STREQ(std::getenv("PELORIN_TEST_OWN"), "own");
  EXPECT_STREQ(std::getenv("PELORIN_TEST_USER_SET"), "user");  // the user's value wins
  auto out = run_capturing(
      {.program = "/bin/sh", .argv = {"sh", "-c", "echo ${PELORIN_TEST_OWN-unset} ${PELORIN_TEST_USER_SET-unset}"}});
  // The child lacks the variable set for this process only but still has the user's.
  EXPECT_EQ(out, "unset user\n");
  auto env = current_environment();
  EXPECT_EQ(std::count(env.begin(), env.end(), "PELORIN_TEST_OWN=own"), 0);
  EXPECT_EQ(std::count(env.begin(), env.end(), "PELORIN_TEST_USER_SET=user"), 1);
  ::unsetenv("PELORIN_TEST_OWN");
  ::unsetenv("PELORIN_TEST_USER_SET");
}
