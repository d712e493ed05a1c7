#include "common/unix_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

using namespace pelorin::unix_socket;

TEST(UnixSocket, AddressRefusesPathsThatWouldBeCut) {
  EXPECT_TRUE(address_of("/tmp/a.sock"));
  EXPECT_TRUE(address_of(std::string(107, 'a')));
  EXPECT_FALSE(address_of(std::string(108, 'a')));  // no room for the terminating NUL
  EXPECT_FALSE(address_of(std::string("/tmp/a\0b", 8)));
  EXPECT_FALSE(address_of(""));
  EXPECT_EQ(connect_to(std::string(200, 'a')), -1);
}

TEST(UnixSocket, ConnectsToAListener) {
  std::string path = "/tmp/pelorin-unix-socket-" + std::to_string(::getpid());
  ::unlink(path.c_str());
  auto addr = address_of(path);
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  int fd = connect_to(path);
  EXPECT_GE(fd, 0);
  ::close(fd);
  ::close(listener);
  ::unlink(path.c_str());
  EXPECT_EQ(connect_to(path), -1);
}
