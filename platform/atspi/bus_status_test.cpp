#include "platform/atspi/bus_status.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/fd.h"
#include "common/process.h"
#include "common/unix_socket.h"
#include "platform/atspi/applications.h"
#include "testing/temp_dir.h"

namespace pelorin::atspi {
namespace {

// Session bus addresses that would run a program to reach the bus: the
// questions get no answer and the program never runs.
TEST(BusStatus, AnAddressThatRunsAProgramIsNotDialled) {
  test_support::TempDir dir;
  const auto marker = dir.path() / "ran";
  const std::string touch = "unixexec:path=/usr/bin/touch,argv1=" + marker.string();
  const std::string cases[] = {
      touch,
      // A list is tried entry by entry: a failing socket first must not let the program run.
      "unix:path=" + (dir.path() / "none").string() + ";" + touch,
  };
  for (const auto& address : cases) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    EXPECT_EQ(screen_reader_enabled(), std::nullopt) << address;
    EXPECT_EQ(accessibility_enabled(), false) << address;
    EXPECT_FALSE(std::filesystem::exists(marker)) << address;
  }
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// The accessibility bus's address is held to the same rule, wherever it comes
// from (here the environment; the launcher's answer in the end-to-end tests).
TEST(BusStatus, AnAccessibilityBusAddressThatRunsAProgramIsNotDialled) {
  test_support::TempDir dir;
  const auto marker = dir.path() / "ran";
  const std::string touch = "unixexec:path=/usr/bin/touch,argv1=" + marker.string();
  ::setenv("AT_SPI_BUS_ADDRESS", touch.c_str(), 1);
  EXPECT_EQ(accessibility_bus(), nullptr);
  EXPECT_TRUE(application_pids().empty());
  EXPECT_FALSE(std::filesystem::exists(marker));
  ::unsetenv("AT_SPI_BUS_ADDRESS");
}

// Without an address and without the runtime folder's bus socket there is no
// session bus to ask.
TEST(BusStatus, NoSessionBusGivesNoAnswers) {
  test_support::TempDir dir;
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("AT_SPI_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  EXPECT_EQ(screen_reader_enabled(), std::nullopt);
  EXPECT_EQ(accessibility_enabled(), false);
  EXPECT_EQ(bus_address(), std::nullopt);
}

// A session bus that this process could not dial itself (here: no descriptor
// left for the connection it hands to libdbus) leaves the question open, and
// an open question is no refusal; a bus that is not there is one.
TEST(BusStatus, ADialThatFailedOnThisSideIsNotARefusal) {
  test_support::TempDir dir;
  const auto path = dir.path() / "bus";
  auto listening = unix_socket::listen_private(path.string(), 4);
  ASSERT_TRUE(listening);
  UniqueFd listener(*listening);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path.string()).c_str(), 1);

  // One descriptor left: the connection to the bus takes it, the rendezvous finds none.
  rlimit kept{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &kept), 0);
  const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lowest, 0);
  ::close(lowest);
  rlimit one_left = kept;
  one_left.rlim_cur = static_cast<rlim_t>(lowest) + 1;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &one_left), 0);
  const auto enabled = accessibility_enabled();
  const bool trusted = accessibility_trusted(false);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &kept), 0);
  EXPECT_EQ(enabled, std::nullopt);
  EXPECT_TRUE(trusted);

  listener.reset();
  std::filesystem::remove(path);
  EXPECT_EQ(accessibility_enabled(), false);
  EXPECT_FALSE(accessibility_trusted(false));
  EXPECT_FALSE(accessibility_trusted(true));
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// A dial this process could not complete for a cause outside it (here no
// place for its rendezvous: /tmp, /dev/shm and the runtime folder read-only,
// as when another user has filled them) is no answer: not trusted.
TEST(BusStatus, ADialThatAnotherProcessCouldHaveFailedIsARefusal) {
  test_support::TempDir dir;
  const auto path = dir.path() / "bus";
  auto listening = unix_socket::listen_private(path.string(), 4);
  ASSERT_TRUE(listening);
  UniqueFd listener(*listening);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(77);
    for (const char* shared : {"/tmp", "/dev/shm"}) {
      if (::mount(shared, shared, nullptr, MS_BIND, nullptr) != 0 ||
          ::mount(nullptr, shared, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        ::_exit(77);
      }
    }
    ::setenv("XDG_RUNTIME_DIR", "/tmp", 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path.string()).c_str(), 1);
    const auto enabled = accessibility_enabled();
    ::_exit(!enabled ? 2 : *enabled ? 3 : accessibility_trusted(false) ? 4 : 0);
  }
  auto status = process::wait_for(child);
  ASSERT_TRUE(status && status->code);
  if (*status->code == 77) GTEST_SKIP() << "read-only folders need a mount namespace";
  EXPECT_EQ(*status->code, 0) << "2: no answer, 3: enabled, 4: trusted";
}

}  // namespace
}  // namespace pelorin::atspi
