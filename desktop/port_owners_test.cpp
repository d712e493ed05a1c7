/*
 * Tests the socket table parser on hand-built rows and the kernel lookups on real sockets of this
 * test process. row() formats a line in the column layout the parser splits. Listening binds a
 * socket, records the port and inode the kernel gave it, and closes it on destruction, so each
 * test looks for a socket it knows exists.
 */
#include "desktop/port_owners.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace pelorin::desktop {
namespace {

using ::pelorin::test_support::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kTcpHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
const std::string kTcp6Header =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode\n";

// One table line: local address and port (hex as the kernel prints them), state, uid, inode.
std::string row(const std::string& local, const char* state, unsigned uid, unsigned long inode) {
  // Local addresses longer than the 13 characters of an IPv4 address and port get an IPv6-width
  // remote address.
  std::string remote = local.size() > 13 ? "00000000000000000000000000000000:0000" : "00000000:0000";
  // Fields in order: slot, local, remote, state, tx:rx, tr:when, retransmits, uid, timeout, inode,
  // then extra columns the parser ignores.
  return "   0: " + local + " " + remote + " " + state + " 00000000:00000000 00:00000000 00000000  " +
         std::to_string(uid) + "        0 " + std::to_string(inode) + " 1 0000000000000000 100 0 0 10 0\n";
}

TEST(SocketTable, ListenersThatTake127001) {
  // Port 4580 is 11E4. The addresses are as a little-endian machine prints them.
  struct Case {
    const char* name;
    std::string text;
    std::vector<PortListener> want;
  } cases[] = {
      {"127.0.0.1 listening", kTcpHeader + row("0100007F:11E4", "0A", 1000, 11), {{1000, 11}}},
      {"0.0.0.0 listening", kTcpHeader + row("00000000:11E4", "0A", 1001, 12), {{1001, 12}}},
      {"other address, port or state",
       kTcpHeader + row("0101A8C0:11E4", "0A", 1, 1) + row("0100007F:11E5", "0A", 1, 2) +
           row("0100007F:11E4", "01", 1, 3) + row("0200007F:11E4", "0A", 1, 4),
       {}},
      {"several, in table order",
       kTcpHeader + row("0100007F:11E4", "0A", 1000, 11) + row("00000000:11E4", "0A", 0, 12),
       {{1000, 11}, {0, 12}}},
      {"IPv6 wildcard and v4-mapped loopback",
       kTcp6Header + row("00000000000000000000000000000000:11E4", "0A", 7, 21) +
           row("0000000000000000FFFF00000100007F:11E4", "0A", 8, 22),
       {{7, 21}, {8, 22}}},
      {"IPv6 ::1 does not take 127.0.0.1", kTcp6Header + row("00000000000000000000000001000000:11E4", "0A", 7, 23),
       {}},
      {"header only", kTcpHeader, {}},
  };
  // In the mapped case the third word, FFFF0000, lands in memory as 00 00 FF FF and forms the
  // v4-mapped prefix. The ::1 case's 01000000 lands as 00 00 00 01, which is neither a wildcard
  // nor v4-mapped. A header with no rows is an empty success.
  for (const auto& c : cases) {
    auto got = parse_socket_table(c.text, 4580);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(SocketTable, MalformedTablesAreFailures) {
  const std::string good = row("0100007F:11E4", "0A", 1000, 11);
  // In order: empty text, a row cut to fewer than ten fields, a non-hex digit, a two-digit
  // address, no colon before the port, and a non-numeric uid.
  for (const std::string& text : {std::string(), kTcpHeader + good.substr(0, 40) + "\n",
                                  kTcpHeader + row("0100007G:11E4", "0A", 1, 1), kTcpHeader + row("7F:11E4", "0A", 1, 1),
                                  kTcpHeader + row("0100007F11E4", "0A", 1, 1),
                                  kTcpHeader + "   0: 0100007F:11E4 00000000:0000 0A 0:0 0:0 0  abc  0 11\n"}) {
    EXPECT_FALSE(parse_socket_table(text, 4580)) << text;
  }
}

// A listening TCP socket of this process on an ephemeral port.
struct Listening {
  int fd = -1;
  std::uint16_t port = 0;
  std::uint64_t inode = 0;
  // The zeroed address leaves port 0, so bind picks an ephemeral port, which getsockname reads
  // back.
  Listening(int family, const char* address) {
    fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage ss{};
    socklen_t len;
    if (family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      ::inet_pton(AF_INET, address, &a->sin_addr);
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      ::inet_pton(AF_INET6, address, &a->sin6_addr);
      len = sizeof *a;
    }
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&ss), len), 0) << address;
    EXPECT_EQ(::listen(fd, 4), 0);
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len), 0);
    port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                   : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    struct stat st{};
    ::fstat(fd, &st);
    // The socket's inode number is the one its descriptor link shows as socket:[inode].
    inode = st.st_ino;
  }
  ~Listening() { ::close(fd); }
};

TEST(KernelListeners, SeesThisProcessOnLoopbackAndWildcards) {
  for (auto [family, address] : {std::pair{AF_INET, "127.0.0.1"}, {AF_INET, "0.0.0.0"}, {AF_INET6, "::"}}) {
    Listening l(family, address);
    // Exactly one listener, owned by this user, is expected on the freshly chosen port.
    EXPECT_THAT(kernel_listeners(l.port), ElementsAre(PortListener{::getuid(), l.inode})) << address;
    EXPECT_TRUE(process_holds_socket(::getpid(), l.inode)) << address;
    EXPECT_FALSE(process_holds_socket(::getpid(), l.inode + 1)) << address;
  }
  Listening elsewhere(AF_INET6, "::1");
  EXPECT_THAT(kernel_listeners(elsewhere.port), IsEmpty());
}

TEST(KernelListeners, UnreadableTablesGiveNobody) {
  TempDir tmp;
  auto write = [&](const char* name, const std::string& text) { std::ofstream(tmp.path() / name) << text; };
  const std::string v4 = kTcpHeader + row("0100007F:11E4", "0A", 1000, 11);
  // Without the tcp table there are no listeners at all.
  EXPECT_THAT(kernel_listeners_in(tmp.path(), 4580), IsEmpty());  // no tables at all
  write("tcp", v4);
  EXPECT_THAT(kernel_listeners_in(tmp.path(), 4580), ElementsAre(PortListener{1000, 11}));  // IPv6 off
  write("tcp6", kTcp6Header + row("00000000000000000000000000000000:11E4", "0A", 7, 21));
  EXPECT_THAT(kernel_listeners_in(tmp.path(), 4580), ElementsAre(PortListener{1000, 11}, PortListener{7, 21}));
  // An unparsable tcp6 empties the result even beside a good tcp table.
  write("tcp6", "garbage\nnot a table line\n");
  EXPECT_THAT(kernel_listeners_in(tmp.path(), 4580), IsEmpty());
}

TEST(ProcessHoldsSocket, GoneOrUnreadableProcessHoldsNothing) {
  Listening l(AF_INET, "127.0.0.1");
  TempDir tmp;
  // With an empty directory as `proc`, this pid has no fd folder to read.
  EXPECT_FALSE(process_holds_socket_in(tmp.path(), static_cast<std::uint32_t>(::getpid()), l.inode));
  // /proc has no entry for pid 0.
  EXPECT_FALSE(process_holds_socket(0, l.inode));
}

}  // namespace
}  // namespace pelorin::desktop
