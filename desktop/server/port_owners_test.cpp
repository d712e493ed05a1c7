/*
 * Tests the port-owner lookups in two layers. parse_socket_table and parse_diag_batch get
 * hand-built input: table text from row, and netlink byte strings from netlink_message,
 * netlink_attribute and diag_message. kernel_listeners, diag_listeners, kernel_listeners_in and
 * process_holds_socket are then checked against real sockets that Listening opens in this process.
 * One test needs root: it forks a child that changes to another uid, listens there and sends its
 * port back through a pipe, and the parent makes every lookup before it kills the child.
 */
#include "desktop/server/port_owners.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace pelorin::desktop {
namespace {

using ::pelorin::test_support::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// parse_socket_table wants a header line first; a table that is only this header parses to no
// listeners, while empty text fails.
const std::string kTcpHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
// The IPv6 header is wider because its addresses have 32 hex digits.
const std::string kTcp6Header =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode\n";

// One table line: local address and port (hex as the kernel prints them), state, uid, inode.
std::string row(const std::string& local, const char* state, unsigned uid, unsigned long inode) {
  // An IPv4 local field such as "0100007F:11E4" is 13 characters (8 hex digits, a colon, a 4-digit
  // port), so anything longer is IPv6 and gets a remote address of the same width.
  std::string remote = local.size() > 13 ? "00000000000000000000000000000000:0000" : "00000000:0000";
  // Counting "0:" as field 0, the uid lands in field 7 and the inode in field 9, with the kernel's
  // other columns around them as filler.
  return "   0: " + local + " " + remote + " " + state + " 00000000:00000000 00:00000000 00000000  " +
         std::to_string(uid) + "        0 " + std::to_string(inode) + " 1 0000000000000000 100 0 0 10 0\n";
}

// Every case is parsed for port 4580 and must succeed. Only the cases that hold IPv6 wildcards
// depend on ipv4_listeners.
TEST(SocketTable, ListenersThatTake127001) {
  // Port 4580 is 11E4. The addresses are as a little-endian machine prints them.
  struct Case {
    const char* name;
    std::string text;
    std::vector<PortListener> want;
    // The IPv4 table's listeners on the port, passed through as the third argument. An IPv6
    // wildcard of another owner next to one of them is dropped.
    std::vector<PortListener> ipv4_listeners = {};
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
      {"IPv6 ::1 does not take 127.0.0.1", kTcp6Header + row("00000000000000000000000001000000:11E4", "0A", 7, 23), {}},
      {"header only", kTcpHeader, {}},
      // The kernel refuses a dual-stack wildcard beside another owner's IPv4
      // listener: there it is IPv6-only. A v4-mapped address is never.
      {"another owner's IPv6 wildcard beside an IPv4 listener",
       kTcp6Header + row("00000000000000000000000000000000:11E4", "0A", 1001, 21) +
           row("0000000000000000FFFF00000100007F:11E4", "0A", 1001, 22),
       {{1001, 22}},
       {{1000, 11}}},
      {"the same owner's IPv6 wildcard beside an IPv4 listener",
       kTcp6Header + row("00000000000000000000000000000000:11E4", "0A", 1000, 21),
       {{1000, 21}},
       {{1000, 11}}},
      {"IPv4 listeners beside another owner's",
       kTcpHeader + row("0100007F:11E4", "0A", 1001, 12) + row("00000000:11E4", "0A", 1002, 13),
       {{1001, 12}, {1002, 13}},
       {{1000, 11}}},
  };
  for (const auto& c : cases) {
    auto got = parse_socket_table(c.text, 4580, c.ipv4_listeners);
    // ASSERT ends the test here, so *got below is never read from an empty optional.
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

// Each text must give nullopt rather than an empty list: no header at all, a row cut off at 40
// characters, a non-hex digit, a short address, an address with no colon, and a non-numeric uid.
TEST(SocketTable, MalformedTablesAreFailures) {
  const std::string good = row("0100007F:11E4", "0A", 1000, 11);
  for (const std::string& text : {std::string(), kTcpHeader + good.substr(0, 40) + "\n",
                                  kTcpHeader + row("0100007G:11E4", "0A", 1, 1), kTcpHeader + row("7F:11E4", "0A", 1, 1),
                                  kTcpHeader + row("0100007F11E4", "0A", 1, 1),
                                  kTcpHeader + "   0: 0100007F:11E4 00000000:0000 0A 0:0 0:0 0  abc  0 11\n"}) {
    // The text is printed so that a failure shows which case it was.
    EXPECT_FALSE(parse_socket_table(text, 4580)) << text;
  }
}

template <typename T>
std::string bytes_of(const T& value) {
  // Copies the object's bytes in host order, which is the order the kernel uses for netlink
  // headers and inet_diag fields, apart from the ports.
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// One netlink message of `type` carrying `payload`.
std::string netlink_message(std::uint16_t type, const std::string& payload) {
  nlmsghdr header{};
  header.nlmsg_type = type;
  // NLMSG_LENGTH counts the 16-byte header plus the payload, without padding. A 4-byte error
  // payload gives 20.
  header.nlmsg_len = NLMSG_LENGTH(payload.size());
  // NLMSG_SPACE rounds up to 4-byte alignment, and the zero fill becomes the padding, so
  // concatenated messages each start aligned the way the parser steps through them.
  std::string out(NLMSG_SPACE(payload.size()), '\0');
  std::memcpy(out.data(), &header, sizeof header);
  std::memcpy(out.data() + NLMSG_HDRLEN, payload.data(), payload.size());
  return out;
}

// One netlink attribute of `type` carrying `value`, padded to its alignment.
std::string netlink_attribute(std::uint16_t type, const std::string& value) {
  nlattr attribute{};
  attribute.nla_type = type;
  // nla_len covers the 4-byte attribute header plus the value but not the padding. A 1-byte
  // SKV6ONLY value gives 5.
  attribute.nla_len = static_cast<std::uint16_t>(NLA_HDRLEN + value.size());
  std::string out = bytes_of(attribute) + value;
  // Padding to NLA_ALIGN makes that 5-byte attribute 8 bytes, so the next attribute starts where
  // the parser looks for it.
  out.resize(NLA_ALIGN(out.size()), '\0');
  return out;
}

// One message of a diagnostics dump: a socket of `family` bound to `address`
// on `port` in `state`, owned by `uid`, followed by `attributes`.
std::string diag_message(int family, const char* address, std::uint16_t port, std::uint8_t state, std::uint32_t uid,
                         std::uint32_t inode, const std::string& attributes = {}) {
  inet_diag_msg message{};
  message.idiag_family = static_cast<std::uint8_t>(family);
  message.idiag_state = state;
  // The kernel reports ports in network byte order, so the parser has to convert before it
  // compares with `port`.
  message.id.idiag_sport = htons(port);
  ::inet_pton(family, address, message.id.idiag_src);
  message.idiag_uid = uid;
  message.idiag_inode = inode;
  // SOCK_DIAG_BY_FAMILY is the message type of dump replies. The attributes follow the
  // inet_diag_msg directly inside the same netlink message.
  return netlink_message(SOCK_DIAG_BY_FAMILY, bytes_of(message) + attributes);
}

// The attribute by which the kernel tells whether an IPv6 socket is IPv6-only.
std::string ipv6_only(bool on) { return netlink_attribute(INET_DIAG_SKV6ONLY, std::string(1, on ? '\1' : '\0')); }

// The payload is only the 32-bit error code; error replies carry a negative errno.
std::string control_message(std::uint16_t type, std::int32_t error = 0) {
  return netlink_message(type, bytes_of(error));
}

// done must be true exactly when an NLMSG_DONE was met. Messages after it are ignored, as the last
// case shows.
TEST(DiagReplies, ListenersThatTake127001) {
  // Appended to a case to end the dump; cases without it stand for a read in the middle of a dump.
  const std::string done = control_message(NLMSG_DONE);
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<PortListener> want;
    bool done;
  } cases[] = {
      {"127.0.0.1 and 0.0.0.0, in reply order",
       diag_message(AF_INET, "127.0.0.1", 4580, TCP_LISTEN, 1000, 11) +
           diag_message(AF_INET, "0.0.0.0", 4580, TCP_LISTEN, 0, 12) + done,
       {{1000, 11}, {0, 12}},
       true},
      {"another user's listener beside ours",
       diag_message(AF_INET, "127.0.0.1", 4580, TCP_LISTEN, 1000, 11) +
           diag_message(AF_INET6, "::", 4580, TCP_LISTEN, 1001, 13),
       {{1000, 11}, {1001, 13}},
       false},
      {"IPv6 wildcard and v4-mapped loopback",
       diag_message(AF_INET6, "::", 4580, TCP_LISTEN, 7, 21) +
           diag_message(AF_INET6, "::ffff:127.0.0.1", 4580, TCP_LISTEN, 8, 22),
       {{7, 21}, {8, 22}},
       false},
      // An IPv6-only wildcard takes no IPv4 connection; a dual-stack one does.
      {"another user's IPv6-only wildcard beside ours",
       diag_message(AF_INET, "127.0.0.1", 4580, TCP_LISTEN, 1000, 11) +
           diag_message(AF_INET6, "::", 4580, TCP_LISTEN, 1001, 13, ipv6_only(true)) + done,
       {{1000, 11}},
       true},
      {"dual-stack wildcard, said so, among other attributes",
       diag_message(AF_INET6, "::", 4580, TCP_LISTEN, 7, 21,
                    netlink_attribute(INET_DIAG_SHUTDOWN, "\0") + ipv6_only(false) +
                        netlink_attribute(INET_DIAG_MARK, std::string(4, '\0'))),
       {{7, 21}},
       false},
      {"other address, port or state",
       diag_message(AF_INET, "192.168.1.1", 4580, TCP_LISTEN, 1, 1) +
           diag_message(AF_INET, "127.0.0.1", 4581, TCP_LISTEN, 1, 2) +
           diag_message(AF_INET, "127.0.0.1", 4580, TCP_ESTABLISHED, 1, 3) +
           diag_message(AF_INET, "127.0.0.2", 4580, TCP_LISTEN, 1, 4) +
           diag_message(AF_INET6, "::1", 4580, TCP_LISTEN, 1, 5) + done,
       {},
       true},
      {"nobody", done, {}, true},
      {"nothing after the end is read", done + diag_message(AF_INET, "127.0.0.1", 4580, TCP_LISTEN, 1, 1), {}, true},
  };
  for (const auto& c : cases) {
    auto got = parse_diag_batch(c.bytes, 4580);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->listeners, c.want) << c.name;
    EXPECT_EQ(got->done, c.done) << c.name;
  }
}

// A single bad message makes the whole batch fail, even after a good listener. Cases: an error
// reply alone or after a good message, a header cut to 10 bytes, a payload cut off, a non-inet
// family, and a length field past the end. The loop below adds three broken SKV6ONLY attributes on
// an IPv6 wildcard.
TEST(DiagReplies, ErrorsAndMalformedRepliesAreFailures) {
  const std::string good = diag_message(AF_INET, "127.0.0.1", 4580, TCP_LISTEN, 1000, 11);
  std::string wrong_family = good;
  // idiag_family is the first byte of inet_diag_msg, right after the netlink header.
  wrong_family[NLMSG_HDRLEN] = AF_UNIX;
  std::string overlong = good;
  // nlmsg_len is the first field of nlmsghdr; claiming 4 bytes more than were written makes the
  // message run past the read.
  std::uint32_t too_long = static_cast<std::uint32_t>(good.size() + 4);
  std::memcpy(overlong.data(), &too_long, sizeof too_long);
  // Aggregate order is {nla_len, nla_type}: a length of 2 is shorter than the attribute header
  // itself.
  nlattr short_attribute{2, INET_DIAG_SKV6ONLY};
  // Claims 12 bytes while only the 4-byte header and 4 value bytes follow.
  nlattr overlong_attribute{12, INET_DIAG_SKV6ONLY};
  // The third attribute is well formed but carries no value byte for the flag.
  const std::string bad_attributes[] = {bytes_of(short_attribute), bytes_of(overlong_attribute) + "\1\0\0\0",
                                        netlink_attribute(INET_DIAG_SKV6ONLY, "")};
  std::vector<std::string> cases{control_message(NLMSG_ERROR, -EINVAL),
                                 good + control_message(NLMSG_ERROR, -ENOENT),
                                 good.substr(0, 10),
                                 good.substr(0, NLMSG_HDRLEN + 8),
                                 wrong_family,
                                 overlong};
  for (const auto& attributes : bad_attributes) {
    // Put on an IPv6 wildcard, which is where the parser has to read SKV6ONLY.
    cases.push_back(diag_message(AF_INET6, "::", 4580, TCP_LISTEN, 1000, 11, attributes));
  }
  for (const auto& bytes : cases) {
    // The byte count tells which case failed, since the bytes are not printable.
    EXPECT_FALSE(parse_diag_batch(bytes, 4580)) << bytes.size();
  }
}

// A listening TCP socket of this process on an ephemeral port.
struct Listening {
  int fd = -1;
  std::uint16_t port = 0;
  std::uint64_t inode = 0;
  // `at_port` 0: an ephemeral port. `shared`: SO_REUSEPORT, so that several may listen on one port.
  // An IPv6 socket is dual-stack unless `ipv6_only`.
  Listening(int family, const char* address, std::uint16_t at_port = 0, bool shared = false, bool ipv6_only = false) {
    // EXPECT rather than ASSERT below keeps a failed call from ending the constructor early. The
    // test then fails on the lookups instead.
    fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    int v6only = ipv6_only ? 1 : 0;
    // SO_REUSEPORT has to be set before bind, and on every socket sharing the port.
    if (shared) ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    // IPV6_V6ONLY is set both ways explicitly, so the system's default for new IPv6 sockets does
    // not decide which case is tested.
    if (family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
    sockaddr_storage ss{};
    socklen_t len;
    if (family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_port = htons(at_port);
      ::inet_pton(AF_INET, address, &a->sin_addr);
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_port = htons(at_port);
      ::inet_pton(AF_INET6, address, &a->sin6_addr);
      len = sizeof *a;
    }
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&ss), len), 0) << address;
    EXPECT_EQ(::listen(fd, 4), 0);
    // Reads back the port the kernel chose when at_port is 0.
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len), 0);
    port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                   : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    struct stat st{};
    ::fstat(fd, &st);
    // The socket's inode from fstat is the number the kernel lists in its tables and diagnostics
    // and shows in "socket:[<inode>]" links.
    inode = st.st_ino;
  }
  ~Listening() { ::close(fd); }
};

// Each of the three binds must show this process as the only listener, and the process must hold
// that inode but not inode + 1.
TEST(KernelListeners, SeesThisProcessOnLoopbackAndWildcards) {
  for (auto [family, address] : {std::pair{AF_INET, "127.0.0.1"}, {AF_INET, "0.0.0.0"}, {AF_INET6, "::"}}) {
    Listening l(family, address);
    EXPECT_THAT(kernel_listeners(l.port), ElementsAre(PortListener{::getuid(), l.inode})) << address;
    EXPECT_TRUE(process_holds_socket(::getpid(), l.inode)) << address;
    EXPECT_FALSE(process_holds_socket(::getpid(), l.inode + 1)) << address;
  }
  Listening elsewhere(AF_INET6, "::1");
  EXPECT_THAT(kernel_listeners(elsewhere.port), IsEmpty());
  // An IPv6-only wildcard takes no connection to 127.0.0.1; only the kernel's
  // tables, which cannot tell it apart, count it.
  Listening ipv6_only(AF_INET6, "::", 0, false, true);
  // Socket diagnostics see the IPv6-only flag and leave the socket out. The tables count it,
  // because no IPv4 listener of another owner is beside it.
  EXPECT_THAT(kernel_listeners(ipv6_only.port), IsEmpty());
  EXPECT_THAT(kernel_listeners_in("/proc/net", ipv6_only.port), ElementsAre(PortListener{::getuid(), ipv6_only.inode}));
  // Both ways of asking see the same.
  Listening loopback(AF_INET, "127.0.0.1");
  // Compares an optional with a vector, so this also fails when socket diagnostics cannot be
  // asked.
  EXPECT_EQ(diag_listeners(loopback.port), kernel_listeners_in("/proc/net", loopback.port));
}

// Three sockets of this process share one port through SO_REUSEPORT. Both lookups return them in
// kernel order, so both lists are sorted by inode before comparing.
TEST(KernelListeners, SeesEveryListenerOnThePort) {
  Listening first(AF_INET, "127.0.0.1", 0, true);
  Listening second(AF_INET, "127.0.0.1", first.port, true);
  Listening v6(AF_INET6, "::", first.port, true);
  auto got = kernel_listeners(first.port);
  std::sort(got.begin(), got.end(), [](const PortListener& a, const PortListener& b) { return a.inode < b.inode; });
  std::vector<PortListener> want{{::getuid(), first.inode}, {::getuid(), second.inode}, {::getuid(), v6.inode}};
  std::sort(want.begin(), want.end(), [](const PortListener& a, const PortListener& b) { return a.inode < b.inode; });
  EXPECT_EQ(got, want);
}

// Whether a dual-stack socket can listen on [::]:`port`.
bool dual_stack_can_listen(std::uint16_t port) {
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int zero = 0;
  ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(port);
  a.sin6_addr = in6addr_any;
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 4) == 0;
  ::close(fd);
  return ok;
}

TEST(KernelListeners, SeesAnotherUsersListenerButNotTheirIpv6OnlyOne) {
  // Changing to another uid needs root; otherwise the test is skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  for (const char* our_address : {"127.0.0.1", "0.0.0.0"}) {
    Listening ours(AF_INET, our_address);
    // The child writes its dual-stack port here, and the parent's read blocks until it has.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    if (child == 0) {
      // Another user's IPv6-only wildcard on the same port beside our IPv4
      // listener (where the kernel refuses a dual-stack one), and their
      // dual-stack wildcard on a port of its own.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
      // Checks the premise that the kernel refuses another account's dual-stack wildcard beside
      // our IPv4 listener.
      bool refused = !dual_stack_can_listen(ours.port);
      Listening ipv6_only(AF_INET6, "::", ours.port, false, true);
      Listening dual_stack(AF_INET6, "::");
      // Sends 0 unless that wildcard was refused and the IPv6-only socket got our port. The parent
      // then treats 0 as a failure.
      std::uint16_t port = refused && ipv6_only.port == ours.port ? dual_stack.port : 0;
      (void)::write(ready[1], &port, sizeof port);
      ::pause();
      ::_exit(0);
    }
    std::uint16_t theirs = 0;
    // `theirs` stays 0 when the child fails, and lookups on port 0 below only feed assertions that
    // no longer run.
    bool listening = ::read(ready[0], &theirs, sizeof theirs) == sizeof theirs && theirs != 0;
    // All four lookups run while the child still holds its sockets; it is killed right after.
    auto beside_ours = kernel_listeners(ours.port);
    auto beside_ours_in_tables = kernel_listeners_in("/proc/net", ours.port);
    auto dual_stack = kernel_listeners(theirs);
    auto dual_stack_in_tables = kernel_listeners_in("/proc/net", theirs);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    // Asserted only after the child is reaped and the pipe is closed, so a failure leaves no
    // process behind.
    ASSERT_TRUE(listening) << our_address;
    EXPECT_THAT(beside_ours, ElementsAre(PortListener{::getuid(), ours.inode})) << our_address;
    // The tables drop the other uid's wildcard only because our IPv4 listener, of another owner,
    // sits on the same port.
    EXPECT_THAT(beside_ours_in_tables, ElementsAre(PortListener{::getuid(), ours.inode})) << our_address;
    // The other uid's dual-stack wildcard, on its own port, is seen; its inode is unknown here, so
    // only the uid is checked.
    EXPECT_THAT(dual_stack, ElementsAre(::testing::Field(&PortListener::uid, 65534U))) << our_address;
    EXPECT_EQ(dual_stack_in_tables, dual_stack) << our_address;
  }
}

TEST(KernelListeners, UnreadableTablesGiveNobody) {
  TempDir tmp;
  // The temporary ofstream is flushed and closed at the end of the statement, and each call
  // replaces the file.
  auto write = [&](const char* name, const std::string& text) { std::ofstream(tmp.path() / name) << text; };
  const std::string v4 = kTcpHeader + row("0100007F:11E4", "0A", 1000, 11);
  // Without the IPv4 table the lookup fails, which gives nobody.
  EXPECT_THAT(kernel_listeners_in(tmp.path(), 4580), IsEmpty());  // no tables at all
  write("tcp", v4);
  // A missing tcp6 is no failure, so the IPv4 listener shows alone.
  EXPECT_THAT(kernel_listeners_in(tmp.path(), 4580), ElementsAre(PortListener{1000, 11}));  // IPv6 off
  write("tcp6", kTcp6Header + row("00000000000000000000000000000000:11E4", "0A", 1000, 21));
  // The owner's own wildcard beside its IPv4 listener counts, after the IPv4 listeners.
  EXPECT_THAT(kernel_listeners_in(tmp.path(), 4580), ElementsAre(PortListener{1000, 11}, PortListener{1000, 21}));
  // Another owner's wildcard beside the IPv4 listener can only be IPv6-only.
  write("tcp6", kTcp6Header + row("00000000000000000000000000000000:11E4", "0A", 7, 21));
  EXPECT_THAT(kernel_listeners_in(tmp.path(), 4580), ElementsAre(PortListener{1000, 11}));
  // A tcp6 that exists but does not parse empties the whole answer, the IPv4 listener included.
  write("tcp6", "garbage\nnot a table line\n");
  EXPECT_THAT(kernel_listeners_in(tmp.path(), 4580), IsEmpty());
}

TEST(ProcessHoldsSocket, GoneOrUnreadableProcessHoldsNothing) {
  Listening l(AF_INET, "127.0.0.1");
  TempDir tmp;
  // An empty directory has no entry for this pid, so the socket counts as not held even though
  // this process holds it.
  EXPECT_FALSE(process_holds_socket_in(tmp.path(), static_cast<std::uint32_t>(::getpid()), l.inode));
  // Pid 0 has no process directory under /proc, so nothing is held.
  EXPECT_FALSE(process_holds_socket(0, l.inode));
}

}  // namespace
}  // namespace pelorin::desktop
