#include "desktop/framework/single_instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <thread>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <cstring>

#include "common/unix_socket.h"
#include "testing/temp_dir.h"

namespace pelorin::framework {
namespace {

TEST(SingleInstancePath, PrefersAPrivateRuntimeFolder) {
  pelorin::test_support::TempDir dir;
  auto runtime = dir.path() / "run";
  mkdir(runtime.c_str(), 0700);
  EXPECT_EQ(single_instance_socket_path("app.pelorin.desktop", runtime, dir.path()).value(),
            runtime.string() + "/app.pelorin.desktop_si.sock");
  // A runtime folder others may write is not used; a folder under the home
  // folder (never a shared one such as /tmp) is made private instead.
  chmod(runtime.c_str(), 0777);
  std::string expected_folder = dir.path().string() + "/.cache/app.pelorin.desktop";
  EXPECT_EQ(single_instance_socket_path("app.pelorin.desktop", runtime, dir.path()).value(),
            expected_folder + "/app.pelorin.desktop_si.sock");
  struct stat st{};
  ASSERT_EQ(stat(expected_folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(single_instance_socket_path("app.pelorin.desktop", "", dir.path()).has_value());
  EXPECT_FALSE(single_instance_socket_path("app.pelorin.desktop", "", "").has_value());
}

TEST(SingleInstancePath, RefusesAFolderPlantedByOthersOrALink) {
  pelorin::test_support::TempDir dir;
  mkdir((dir.path() / ".cache").c_str(), 0700);
  std::string folder = dir.path().string() + "/.cache/app.pelorin.desktop";
  mkdir(folder.c_str(), 0777);
  chmod(folder.c_str(), 0777);
  EXPECT_FALSE(single_instance_socket_path("app.pelorin.desktop", "", dir.path()).has_value());
  rmdir(folder.c_str());
  auto target = dir.path() / "elsewhere";
  mkdir(target.c_str(), 0700);
  ASSERT_EQ(symlink(target.c_str(), folder.c_str()), 0);
  EXPECT_FALSE(single_instance_socket_path("app.pelorin.desktop", "", dir.path()).has_value());
}

struct Inbox {
  std::mutex m;
  std::condition_variable cv;
  std::vector<SecondLaunch> got;
  void add(SecondLaunch l) {
    std::lock_guard lock(m);
    got.push_back(std::move(l));
    cv.notify_all();
  }
  bool wait_for(std::size_t n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(5), [&] { return got.size() >= n; });
  }
};

// A listener on a fresh socket whose launches land in `inbox`.
struct Listening {
  pelorin::test_support::TempDir dir;
  std::string path = (dir.path() / "si.sock").string();
  Inbox inbox;
  std::expected<std::unique_ptr<InstanceListener>, std::string> listener =
      InstanceListener::start(path, [this](SecondLaunch l) { inbox.add(std::move(l)); });
};

TEST(SingleInstance, HandsOverArgumentsAndReplacesAStaleSocket) {
  pelorin::test_support::TempDir dir;
  std::string path = (dir.path() / "si.sock").string();
  EXPECT_FALSE(hand_over(path, {{"app"}, "/"}));  // nobody listens
  Inbox inbox;
  {
    auto listener = InstanceListener::start(path, [&](SecondLaunch l) { inbox.add(std::move(l)); });
    ASSERT_TRUE(listener) << listener.error();
    // A second listener on a live socket fails instead of stealing it.
    EXPECT_FALSE(InstanceListener::start(path, nullptr));
    ASSERT_TRUE(hand_over(path, {{"/bin/app", "--background", "sp ace"}, "/home/u"}));
    ASSERT_TRUE(inbox.wait_for(1));
    EXPECT_EQ(inbox.got[0].args, (std::vector<std::string>{"/bin/app", "--background", "sp ace"}));
    EXPECT_EQ(inbox.got[0].cwd, "/home/u");
  }
  // A socket file left behind by a crashed instance is replaced.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(fd);
  auto again = InstanceListener::start(path, [&](SecondLaunch l) { inbox.add(std::move(l)); });
  ASSERT_TRUE(again) << again.error();
  ASSERT_TRUE(hand_over(path, {{"app"}, "/"}));
  EXPECT_TRUE(inbox.wait_for(2));
}

TEST(SingleInstance, TextsThatAreNotUtf8ArriveByteForByte) {
  Listening instance;
  ASSERT_TRUE(instance.listener) << instance.listener.error();
  // Latin-1 names, a lone continuation byte, a cut sequence, and valid UTF-8
  // next to invalid bytes in one name.
  const SecondLaunch launch{{"/bin/app", "caf\xe9.md", "x\x80y", "\xe2\x82", "Gr\xc3\xbc\xdf\xff.md"}, "/home/j\xf6rg"};
  ASSERT_TRUE(hand_over(instance.path, launch));
  ASSERT_TRUE(instance.inbox.wait_for(1));
  EXPECT_EQ(instance.inbox.got[0].args, launch.args);
  EXPECT_EQ(instance.inbox.got[0].cwd, launch.cwd);
}

TEST(SingleInstance, ASlowClientDoesNotHoldTheListenerAndABusySocketIsNotStale) {
  Listening instance;
  ASSERT_TRUE(instance.listener) << instance.listener.error();
  const std::string& path = instance.path;
  Inbox& inbox = instance.inbox;
  // A client of our own user sending a byte every 300 ms, well within any per-read time-out.
  std::atomic<bool> stop{false};
  std::thread slow([&] {
    int fd = unix_socket::connect_to(path);
    while (fd >= 0 && !stop && send(fd, "{", 1, MSG_NOSIGNAL) == 1) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (fd >= 0) close(fd);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(hand_over(path, {{"app", "second"}, "/"}));
  EXPECT_TRUE(inbox.wait_for(1));
  stop = true;
  slow.join();

  // A socket whose owner listens but never answers is busy, not stale: it is left in place.
  std::string busy_path = (instance.dir.path() / "busy.sock").string();
  auto addr = unix_socket::address_of(busy_path);
  int busy = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(bind(busy, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr), 0);
  ASSERT_EQ(listen(busy, 8), 0);
  EXPECT_FALSE(InstanceListener::start(busy_path, nullptr));
  struct stat st{};
  EXPECT_EQ(stat(busy_path.c_str(), &st), 0) << "the busy socket was removed";
  close(busy);
}

TEST(SingleInstance, IgnoresMalformedHandOvers) {
  for (const char* bad : {"", "{}", R"({"args":"x","cwd":"/"})", R"({"args":[1],"cwd":"/"})", R"({"args":[]})",
                          R"({"args":[[256]],"cwd":"/"})", R"({"args":[["a"]],"cwd":"/"})",
                          R"({"args":[[-1]],"cwd":"/"})", R"({"args":["a"],"cwd":[1.5]})"}) {
    EXPECT_FALSE(parse_hand_over(bad)) << bad;
  }
  auto ok = parse_hand_over(R"({"args":["a",[98,255]],"cwd":[47]})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->args, (std::vector<std::string>{"a", "b\xff"}));
  EXPECT_EQ(ok->cwd, "/");
}

TEST(SingleInstance, RefusesPeersOfAnotherUser) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  pelorin::test_support::TempDir dir;
  chmod(dir.path().c_str(), 0755);
  std::string path = (dir.path() / "si.sock").string();
  Inbox inbox;
  auto listener = InstanceListener::start(path, [&](SecondLaunch l) { inbox.add(std::move(l)); });
  ASSERT_TRUE(listener);
  chmod(path.c_str(), 0666);  // let the other user reach the socket at all
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  pid_t child = fork();
  if (child == 0) {
    // Only async-signal-safe calls after fork: connect as "nobody" and try a hand-over.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(4);
    const char line[] = "{\"args\":[\"app\",\"--evil\"],\"cwd\":\"/\"}\n";
    if (send(fd, line, sizeof line - 1, MSG_NOSIGNAL) < 0) _exit(0);  // closed on us: refused
    char answer[8];
    _exit(read(fd, answer, sizeof answer) > 0 ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's hand-over was accepted";
  EXPECT_FALSE(inbox.wait_for(1));
}

}  // namespace
}  // namespace pelorin::framework
