#include "platform/atspi/dialable_address.h"

#include <gtest/gtest.h>

namespace pelorin::atspi {
namespace {

TEST(DialableAddress, OnlyOneUnixSocketIsDialled) {
  const struct {
    const char* address;
    bool dialled;
  } cases[] = {
      {"unix:path=/run/user/1000/at-spi/socket", true},
      {"unix:abstract=/tmp/dbus-Ab12,guid=0123456789abcdef0123456789abcdef", true},
      {"unix:path=/tmp/a%20b", true},
      {"unixexec:path=/usr/bin/touch,argv1=/tmp/marker", false},
      {"autolaunch:", false},
      {"tcp:host=example.org,port=4000", false},
      // A list is tried entry by entry: a failing socket first must not let the program run.
      {"unix:path=/nonexistent;unixexec:path=/usr/bin/touch", false},
      {"unix:path=/a,abstract=/b", false},
      {"unix:tmpdir=/tmp", false},
      {"", false},
      {"not an address", false},
  };
  for (const auto& c : cases) EXPECT_EQ(dialable_address(c.address), c.dialled) << c.address;
}

}  // namespace
}  // namespace pelorin::atspi
