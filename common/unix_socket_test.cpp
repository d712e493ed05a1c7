/*
 * Tests the Unix socket helpers: the limits address_of enforces, a client connection to a plain
 * listener, and the owner-only listener with its error cases and peer credential check.
 */
#include "common/unix_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "testing/temp_dir.h"

using namespace pelorin::unix_socket;

TEST(UnixSocket, AddressRefusesPathsThatWouldBeCut) {
  EXPECT_TRUE(address_of("/tmp/a.sock"));
  // On a 108-byte sun_path, 107 characters leave exactly the last byte for the terminating NUL.
  EXPECT_TRUE(address_of(std::string(107, 'a')));
  EXPECT_FALSE(address_of(std::string(108, 'a')));  // no room for the terminating NUL
  EXPECT_FALSE(address_of(std::string("/tmp/a\0b", 8)));
  EXPECT_FALSE(address_of(""));
  // The over-long path is refused by address_of before any socket is created.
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
  // Once the socket file is unlinked, nothing is listening at path, so connect_to returns -1.
  EXPECT_EQ(connect_to(path), -1);
}

TEST(UnixSocket, PrivateListenerIsOwnerOnlyAndKnowsItsPeer) {
  pelorin::test_support::TempDir dir;
  std::string path = (dir.path() / "private.sock").string();
  auto listener = listen_private(path, 4);
  ASSERT_TRUE(listener) << listener.error().message();
  struct stat st{};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  // Only the permission bits are compared, because st_mode also carries the socket file type.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A second listener on the same path is refused, not silently replacing the first.
  auto second = listen_private(path, 4);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), std::errc::address_in_use);
  EXPECT_EQ(listen_private(std::string(200, 'a'), 4).error(), std::errc::filename_too_long);

  int client = connect_to(path);
  ASSERT_GE(client, 0);
  int server = ::accept(*listener, nullptr, nullptr);
  ASSERT_GE(server, 0);
  EXPECT_TRUE(peer_runs_as(server, ::getuid()));
  // getuid() + 1 is a uid that cannot equal the peer's uid, since the client runs as the current
  // user.
  EXPECT_FALSE(peer_runs_as(server, ::getuid() + 1));
  EXPECT_FALSE(peer_runs_as(-1, ::getuid()));
  ::close(server);
  ::close(client);
  ::close(*listener);
}
