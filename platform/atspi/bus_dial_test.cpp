#include "platform/atspi/bus_dial.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/fd.h"
#include "common/process.h"
#include "platform/atspi/bus_calls.h"
#include "platform/atspi/dial_rendezvous.h"
#include "testing/temp_dir.h"

namespace pelorin::atspi {
namespace {

using namespace std::chrono_literals;

std::string escaped(const std::string& value) {
  char* e = dbus_address_escape_value(value.c_str());
  std::string out = e ? e : "";
  dbus_free(e);
  return out;
}

// A Unix socket on which a dial never completes. With `full`, its listen
// queue is held full by connections of its own that it never accepts: a
// non-blocking connect is refused at once (EAGAIN), a blocking one waits. Else
// it takes every connection (the kernel completes them) and never speaks.
// Closing it releases a connect still waiting.
class StuckSocket {
 public:
  StuckSocket(const std::string& name, bool abstract, bool full) {
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    const std::size_t start = abstract ? 1 : 0;
    std::memcpy(to.sun_path + start, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + start + name.size());
    listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&to), length), 0) << std::strerror(errno);
    EXPECT_EQ(::listen(listener_.get(), full ? 0 : 16), 0);
    bool filled = false;
    while (full && !filled && clients_.size() < 8) {
      UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      filled = ::connect(client.get(), reinterpret_cast<const sockaddr*>(&to), length) != 0;
      if (filled) {
        EXPECT_EQ(errno, EAGAIN);
      } else {
        clients_.push_back(std::move(client));
      }
    }
    EXPECT_EQ(filled, full) << "the listen queue fills";
    address_ = std::string(abstract ? "unix:abstract=" : "unix:path=") + escaped(name);
  }
  const std::string& address() const { return address_; }

 private:
  UniqueFd listener_;
  std::vector<UniqueFd> clients_;
  std::string address_;
};

// Runs `dial` on a thread of its own; whether it gave a connection. A dial
// that has not returned after a minute (far past any time-out here) fails
// the test: what is shown is that it returns at all.
bool dialled(std::function<DBusConnection*()> dial) {
  auto done = std::make_shared<std::promise<bool>>();
  auto result = done->get_future();
  std::thread([done, dial = std::move(dial)] {
    DBusConnection* c = dial();
    if (c) {
      dbus_connection_close(c);
      dbus_connection_unref(c);
    }
    done->set_value(c != nullptr);
  }).detach();
  if (result.wait_for(60s) != std::future_status::ready) {
    ADD_FAILURE() << "the dial did not return";
    return true;
  }
  return result.get();
}

TEST(BusDial, ASocketThatNeverCompletesTheDialCountsAsAbsent) {
  test_support::TempDir dir;
  const std::string abstract_name = "pelorin-dial-test-" + std::to_string(::getpid());
  const struct {
    const char* what;
    std::string name;
    bool abstract, full;
  } cases[] = {
      {"a full listen queue at a path", (dir.path() / "full").string(), false, true},
      {"a full listen queue in the abstract namespace", abstract_name, true, true},
      {"a peer that takes the connection and never speaks", (dir.path() / "mute").string(), false, false},
  };
  for (const auto& c : cases) {
    StuckSocket socket(c.name, c.abstract, c.full);
    const std::string address = socket.address();
    EXPECT_FALSE(dialled([address] { return open_peer(address, 300); })) << c.what;
    EXPECT_FALSE(dialled([address] { return open_bus(address, 300); })) << c.what;
  }
}

// The abstract socket name an address "unix:abstract=..." names.
std::string abstract_name(const std::string& address) {
  DBusAddressEntry** entries = nullptr;
  int count = 0;
  std::string out;
  if (dbus_parse_address(address.c_str(), &entries, &count, nullptr)) {
    if (const char* name = dbus_address_entry_get_value(entries[0], "abstract")) out = name;
    dbus_address_entries_free(entries);
  }
  return out;
}

// Whether a connect to the abstract socket `name` is taken (queued or full)
// rather than refused: whether anything still listens there.
bool listened_at(const std::string& name) {
  sockaddr_un to{};
  to.sun_family = AF_UNIX;
  std::memcpy(to.sun_path + 1, name.data(), name.size());
  UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return ::connect(client.get(), reinterpret_cast<const sockaddr*>(&to), length) == 0 || errno == EAGAIN;
}

// The rendezvous libdbus dials: dialled at once, and by its deadline when
// another process of this user has filled its queue first; the listener's
// name is gone either way.
TEST(DialRendezvous, TheDialEndsByItsDeadlineAndLeavesNoListener) {
  for (const bool filled : {false, true}) {
    SCOPED_TRACE(filled ? "queue filled" : "free");
    auto rendezvous = DialRendezvous::open();
    ASSERT_TRUE(rendezvous);
    const std::string name = abstract_name(rendezvous->address());
    ASSERT_FALSE(name.empty()) << rendezvous->address();
    std::vector<UniqueFd> fillers;
    if (filled) {
      sockaddr_un to{};
      to.sun_family = AF_UNIX;
      std::memcpy(to.sun_path + 1, name.data(), name.size());
      const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
      for (int i = 0; i < 8; ++i) {
        UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&to), length) != 0) break;
        fillers.push_back(std::move(client));
      }
      ASSERT_TRUE(listened_at(name));
    }
    EXPECT_EQ(dialled([&] { return rendezvous->dial(std::chrono::steady_clock::now() + 300ms); }), !filled);
    EXPECT_FALSE(listened_at(name));
  }
}

// Folders an earlier dial left in /tmp when killed: this user's, of that name,
// lose their socket and go once empty; links, another owner's folders and
// other names stay as they are.
TEST(DialRendezvous, LeftoversOfAKilledDialAreRemoved) {
  test_support::TempDir dir;
  const auto make_socket = [](const std::filesystem::path& path) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    std::strncpy(at.sun_path, path.c_str(), sizeof at.sun_path - 1);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at), 0) << path;
  };
  const auto make_file = [](const std::filesystem::path& path) { EXPECT_TRUE(std::ofstream(path).good()) << path; };
  // What a killed dial left: its folder and the socket in it.
  const auto make_leftover = [&](const std::filesystem::path& path) {
    std::filesystem::create_directory(path);
    make_socket(path / "s");
  };
  const bool root = ::geteuid() == 0;
  const struct {
    const char* what;
    std::string name;
    std::function<void(const std::filesystem::path&)> make;
    bool removed;
  } cases[] = {
      {"a folder with its socket", "pelorin-dial-aB3xY9", make_leftover, true},
      {"an empty folder", "pelorin-dial-000000", [](const auto& p) { std::filesystem::create_directory(p); }, true},
      {"a folder holding more than the socket", "pelorin-dial-more01",
       [&](const auto& p) {
         make_leftover(p);
         make_file(p / "note");
       },
       false},
      {"a folder whose \"s\" is a file", "pelorin-dial-file01",
       [&](const auto& p) {
         std::filesystem::create_directory(p);
         make_file(p / "s");
       },
       false},
      {"a link to a folder with a socket", "pelorin-dial-link01",
       [&](const auto& p) {
         make_leftover(p.parent_path() / "target");
         std::filesystem::create_directory_symlink(p.parent_path() / "target", p);
       },
       false},
      {"a file of that name", "pelorin-dial-plain1", make_file, false},
      {"a longer name", "pelorin-dial-aB3xY90", make_leftover, false},
      {"a name with other characters", "pelorin-dial-a.b_c-",
       [](const auto& p) { std::filesystem::create_directory(p); }, false},
      {"another user's folder", root ? "pelorin-dial-other1" : "",
       [&](const auto& p) {
         make_leftover(p);
         EXPECT_EQ(::chown((p / "s").c_str(), 65534, 65534), 0);
         EXPECT_EQ(::chown(p.c_str(), 65534, 65534), 0);
       },
       false},
  };
  for (const auto& c : cases) {
    if (!c.name.empty()) c.make(dir.path() / c.name);
  }
  remove_dial_leftovers(dir.path());
  for (const auto& c : cases) {
    if (c.name.empty()) continue;
    EXPECT_EQ(!std::filesystem::exists(std::filesystem::symlink_status(dir.path() / c.name)), c.removed) << c.what;
  }
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(dir.path() / "target" / "s")));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir.path() / "pelorin-dial-more01" / "s")));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "pelorin-dial-more01" / "note"));
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(dir.path() / "pelorin-dial-other1" / "s")) ||
              !root);
}

// The first line `fd` gives within ten seconds.
std::string first_line(int fd) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (out.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out.substr(0, out.find('\n'));
}

// A real bus (dbus-daemon) and the same socket as a peer: the connection made
// within the time-out carries calls.
TEST(BusDial, ABusIsDialledRegisteredAndAnswers) {
  if (::access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "dbus-daemon is not installed";
  test_support::TempDir dir;
  const std::string address = "unix:path=" + escaped((dir.path() / "bus").string());
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  UniqueFd read_end(out[0]), write_end(out[1]);
  auto daemon =
      process::spawn({.program = "/usr/bin/dbus-daemon",
                      .argv = {"dbus-daemon", "--session", "--nofork", "--address=" + address, "--print-address=1"},
                      .stdout_fd = write_end.get()});
  ASSERT_TRUE(daemon);
  write_end.reset();
  ASSERT_FALSE(first_line(read_end.get()).empty()) << "the bus did not start";

  DBusConnection* bus = open_bus(address, 5000);
  ASSERT_NE(bus, nullptr);
  const char* name = dbus_bus_get_unique_name(bus);
  EXPECT_TRUE(name && name[0] == ':');
  {
    CallBatch call(bus);
    call.add(method_call(ObjectRef{DBUS_SERVICE_DBUS, DBUS_PATH_DBUS}, DBUS_INTERFACE_DBUS, "GetId"));
    call.run(5000);
    EXPECT_TRUE(reply_string(call.reply(0)));
  }
  dbus_connection_close(bus);
  dbus_connection_unref(bus);
  EXPECT_TRUE(dialled([address] { return open_peer(address, 5000); }));

  // Dialling writes nothing: with /tmp and the runtime folder read-only
  // (a child in a mount namespace of its own) the bus is dialled all the same.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("/tmp", "/tmp", nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, "/tmp", nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      ::_exit(77);
    }
    ::setenv("XDG_RUNTIME_DIR", "/tmp", 1);
    DBusConnection* c = open_bus(address, 5000);
    ::_exit(c ? 0 : 1);
  }
  auto status = process::wait_for(child);
  ASSERT_TRUE(status && status->code);
  if (*status->code == 77) {
    std::cout << "[  SKIPPED ] the read-only dial needs a mount namespace\n";
  } else {
    EXPECT_EQ(*status->code, 0) << "the bus was not dialled with /tmp read-only";
  }

  ::kill(*daemon, SIGKILL);
  (void)process::wait_for(*daemon);
}

}  // namespace
}  // namespace pelorin::atspi
