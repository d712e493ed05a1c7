#include "platform/atspi/bus_status.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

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
    EXPECT_FALSE(accessibility_enabled()) << address;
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
  EXPECT_FALSE(accessibility_enabled());
  EXPECT_EQ(bus_address(), std::nullopt);
}

}  // namespace
}  // namespace pelorin::atspi
