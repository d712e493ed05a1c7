#include "common/tcp_listen.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <string>

#include "common/fd.h"

namespace pelorin::tcp {
namespace {

// A blocking client connected to `host` (a numeric address) at `port`.
UniqueFd connect_to(const char* host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host, std::to_string(port).c_str(), &hints, &found) != 0) return UniqueFd();
  UniqueFd fd(::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd && ::connect(fd.get(), found->ai_addr, found->ai_addrlen) != 0) fd.reset();
  ::freeaddrinfo(found);
  return fd;
}

// The numeric address `fd` is bound to, or "".
std::string bound_host(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  char host[NI_MAXHOST] = "";
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, nullptr, 0,
                    NI_NUMERICHOST) != 0) {
    return "";
  }
  return host;
}

// The next connection waiting on `listener` (which may be non-blocking).
UniqueFd accept_one(int listener) {
  pollfd ready{listener, POLLIN, 0};
  if (::poll(&ready, 1, 5000) != 1) return UniqueFd();
  return UniqueFd(::accept(listener, nullptr, nullptr));
}

struct Case {
  const char* name;
  Loopback family;
  Blocking blocking;
  const char* host;  // the address it listens on
};

constexpr Case kCases[] = {
    {"IPv4, blocking", Loopback::ipv4, Blocking::blocking, "127.0.0.1"},
    {"IPv4, non-blocking", Loopback::ipv4, Blocking::non_blocking, "127.0.0.1"},
    {"IPv6, blocking", Loopback::ipv6, Blocking::blocking, "::1"},
    {"IPv6, non-blocking", Loopback::ipv6, Blocking::non_blocking, "::1"},
};

// Port 0 takes a free port; the listener is on the loopback address only, is
// close-on-exec, blocks as asked and accepts a client of its family.
TEST(TcpListen, ListensOnAPortTheKernelPicks) {
  for (const Case& c : kCases) {
    auto listener = listen_loopback(c.family, 0, c.blocking);
    ASSERT_TRUE(listener) << c.name << ": " << listener.error().message();
    UniqueFd owned(*listener);
    auto port = bound_port(owned.get());
    ASSERT_TRUE(port) << c.name;
    EXPECT_NE(*port, 0) << c.name;
    EXPECT_EQ(bound_host(owned.get()), c.host) << c.name;  // the loopback address, not every address
    EXPECT_TRUE(::fcntl(owned.get(), F_GETFD) & FD_CLOEXEC) << c.name;
    EXPECT_EQ((::fcntl(owned.get(), F_GETFL) & O_NONBLOCK) != 0, c.blocking == Blocking::non_blocking) << c.name;

    UniqueFd client = connect_to(c.host, *port);
    ASSERT_TRUE(client) << c.name;
    EXPECT_TRUE(accept_one(owned.get())) << c.name;
  }
}

// A port with a listener is refused; once its listener and connections are
// closed it can be listened on again at once, although the connection this
// side closed first is still in TIME_WAIT.
TEST(TcpListen, RefusesAPortInUseAndReusesAClosedOne) {
  for (const Case& c : kCases) {
    auto first = listen_loopback(c.family, 0, c.blocking);
    ASSERT_TRUE(first) << c.name << ": " << first.error().message();
    UniqueFd listener(*first);
    const std::uint16_t port = bound_port(listener.get()).value_or(0);
    ASSERT_NE(port, 0) << c.name;

    auto taken = listen_loopback(c.family, port, c.blocking);
    ASSERT_FALSE(taken) << c.name;
    EXPECT_EQ(taken.error(), std::errc::address_in_use) << c.name;

    {
      UniqueFd client = connect_to(c.host, port);
      ASSERT_TRUE(client) << c.name;
      UniqueFd served = accept_one(listener.get());
      ASSERT_TRUE(served) << c.name;
      served.reset();  // the listening side closes first: its end waits in TIME_WAIT
    }
    listener.reset();
    auto again = listen_loopback(c.family, port, c.blocking);
    ASSERT_TRUE(again) << c.name << ": " << again.error().message();
    ::close(*again);
  }
}

TEST(TcpListen, BoundPortOfNoSocketIsNothing) {
  EXPECT_FALSE(bound_port(-1));
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  EXPECT_FALSE(bound_port(pair[0]));  // not an internet socket
  ::close(pair[0]);
  ::close(pair[1]);
}

}  // namespace
}  // namespace pelorin::tcp
