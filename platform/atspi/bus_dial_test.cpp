#include "platform/atspi/bus_dial.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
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
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/fd.h"
#include "common/process.h"
#include "common/unix_socket.h"
#include "platform/atspi/bus_calls.h"
#include "platform/atspi/dial_rendezvous.h"
#include "testing/temp_dir.h"
#include "testing/unix_flood.h"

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

// The socket path an address "unix:path=..." names.
std::string socket_path(const std::string& address) {
  DBusAddressEntry** entries = nullptr;
  int count = 0;
  std::string out;
  if (dbus_parse_address(address.c_str(), &entries, &count, nullptr)) {
    if (const char* path = dbus_address_entry_get_value(entries[0], "path")) out = path;
    dbus_address_entries_free(entries);
  }
  return out;
}

// Whether a connect to `path` is taken (queued or full) rather than refused:
// whether anything still listens there.
bool listened_at(const std::string& path) {
  const auto to = unix_socket::address_of(path);
  UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  return to && (::connect(client.get(), reinterpret_cast<const sockaddr*>(&*to), sizeof *to) == 0 || errno == EAGAIN);
}

// Connections to `path` until its queue is full.
std::vector<UniqueFd> fill_queue(const std::string& path) {
  std::vector<UniqueFd> out;
  const auto to = unix_socket::address_of(path);
  for (int i = 0; to && i < 8; ++i) {
    UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&*to), sizeof *to) != 0) break;
    out.push_back(std::move(client));
  }
  return out;
}

// The rendezvous libdbus dials: dialled at once, and by its deadline when its
// queue was filled first (only this process, or one that may look into its
// descriptors, has a way in); nothing listens behind its socket either way.
TEST(DialRendezvous, TheDialEndsByItsDeadlineAndLeavesNoListener) {
  for (const bool filled : {false, true}) {
    SCOPED_TRACE(filled ? "queue filled" : "free");
    auto rendezvous = DialRendezvous::open();
    ASSERT_TRUE(rendezvous) << std::strerror(rendezvous.error());
    const std::string path = socket_path(rendezvous->address());
    ASSERT_FALSE(path.empty()) << rendezvous->address();
    // The same socket file, held past the dial.
    UniqueFd held(::open(path.c_str(), O_PATH | O_CLOEXEC));
    ASSERT_TRUE(held);
    const std::string still = "/proc/self/fd/" + std::to_string(held.get());
    std::vector<UniqueFd> fillers;
    if (filled) {
      fillers = fill_queue(path);
      ASSERT_TRUE(listened_at(path));
    }
    EXPECT_EQ(dialled([&] { return rendezvous->dial(std::chrono::steady_clock::now() + 300ms); }), !filled);
    EXPECT_FALSE(listened_at(still));
  }
}

// Where the rendezvous's socket was made: the folder its socket file was in
// (the target of the descriptor in the address, "(deleted)" and all).
std::filesystem::path made_in(const DialRendezvous& rendezvous) {
  std::error_code ec;
  const auto target = std::filesystem::read_symlink(socket_path(rendezvous.address()), ec);
  return target.parent_path().parent_path();
}

// The runtime folder holds the rendezvous only when it is this user's alone.
TEST(DialRendezvous, TheRuntimeFolderIsUsedOnlyWhenItIsPrivate) {
  test_support::TempDir dir;
  const auto runtime = dir.path() / "runtime";
  const bool root = ::geteuid() == 0;
  const struct {
    const char* what;
    std::function<void()> make;
    bool used;
  } cases[] = {
      {"ours, 0700",
       [&] {
         std::filesystem::create_directory(runtime);
         ::chmod(runtime.c_str(), 0700);
       },
       true},
      {"ours, 0755",
       [&] {
         std::filesystem::create_directory(runtime);
         ::chmod(runtime.c_str(), 0755);
       },
       false},
      {"ours, 0711",
       [&] {
         std::filesystem::create_directory(runtime);
         ::chmod(runtime.c_str(), 0711);
       },
       false},
      {"another user's, 0700",
       [&] {
         std::filesystem::create_directory(runtime);
         ::chmod(runtime.c_str(), 0700);
         if (root) {
           EXPECT_EQ(::chown(runtime.c_str(), 65534, 65534), 0);
         }
       },
       !root},
      {"missing", [] {}, false},
  };
  const char* kept = ::getenv("XDG_RUNTIME_DIR");
  const std::string saved = kept ? kept : "";
  for (const auto& c : cases) {
    std::filesystem::remove_all(runtime);
    c.make();
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    auto rendezvous = DialRendezvous::open();
    ASSERT_TRUE(rendezvous) << c.what;
    EXPECT_EQ(made_in(*rendezvous) == runtime, c.used) << c.what << ": " << made_in(*rendezvous);
    // Its socket and folder are gone already.
    EXPECT_TRUE(!std::filesystem::exists(runtime) || std::filesystem::is_empty(runtime)) << c.what;
  }
  if (kept) {
    ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

// The entries "pelorin-dial-*" of `folder`.
std::vector<std::string> dial_entries(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.path().filename().string().starts_with("pelorin-dial-")) out.push_back(entry.path().string());
  }
  return out;
}

// Sets XDG_RUNTIME_DIR for one test and puts it back.
class RuntimeFolder {
 public:
  explicit RuntimeFolder(const std::filesystem::path& path) {
    if (const char* kept = ::getenv("XDG_RUNTIME_DIR")) saved_ = kept;
    ::setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
  }
  ~RuntimeFolder() {
    if (saved_) {
      ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }

 private:
  std::optional<std::string> saved_;
};

// Whatever step of making the rendezvous runs out of descriptors, nothing is
// left in its place; nor after a dial.
TEST(DialRendezvous, NothingIsLeftOnAnyPath) {
  test_support::TempDir dir;
  RuntimeFolder runtime(dir.path());
  rlimit kept{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &kept), 0);
  const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lowest, 0);
  ::close(lowest);
  bool made = false;
  for (int left = 0; left <= 6; ++left) {
    rlimit some = kept;
    some.rlim_cur = static_cast<rlim_t>(lowest + left);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &some), 0);
    auto rendezvous = DialRendezvous::open();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &kept), 0);
    EXPECT_EQ(dial_entries(dir.path()), std::vector<std::string>{}) << left << " descriptors left";
    if (rendezvous) {
      made = made || made_in(*rendezvous) == dir.path();
      EXPECT_TRUE(dialled([&] { return rendezvous->dial(std::chrono::steady_clock::now() + 5s); }));
    } else {
      EXPECT_EQ(rendezvous.error(), EMFILE) << left << " descriptors left";
    }
    EXPECT_EQ(dial_entries(dir.path()), std::vector<std::string>{}) << left << " descriptors left";
  }
  EXPECT_TRUE(made);
}

// Dials killed at any moment leave nothing once the next process has dialled:
// a kill between making the folder and removing it (where no call waits)
// leaves it for that process to remove.
TEST(DialRendezvous, KilledDialsLeaveNothingBehind) {
  test_support::TempDir dir;
  RuntimeFolder runtime(dir.path());
  const auto dial_for_ever = [] {
    for (;;) {
      auto rendezvous = DialRendezvous::open();
      if (!rendezvous) ::_exit(1);
      if (DBusConnection* c = rendezvous->dial(std::chrono::steady_clock::now() + 5s)) {
        dbus_connection_close(c);
        dbus_connection_unref(c);
      }
    }
  };
  for (int i = 0; i < 80; ++i) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) dial_for_ever();
    std::this_thread::sleep_for(std::chrono::microseconds(200 + 97 * i % 3000));
    ::kill(child, SIGKILL);
    auto status = process::wait_for(child);
    ASSERT_TRUE(status && status->signal) << "the dialling child ended by itself";
  }
  // What the next process does before its first dial (here, where forked
  // children inherit that it was done, by hand), then one dial.
  remove_dial_leftovers(dir.path());
  auto rendezvous = DialRendezvous::open();
  ASSERT_TRUE(rendezvous);
  EXPECT_TRUE(dialled([&] { return rendezvous->dial(std::chrono::steady_clock::now() + 5s); }));
  EXPECT_EQ(dial_entries(dir.path()), std::vector<std::string>{});
}

// A process of another user that fills every listener it can see, binds
// every name it saw go and tries every folder of the dial's name and this
// process's descriptors: every dial is made, each by its deadline.
TEST(DialRendezvous, NoOtherUserReachesTheRendezvous) {
  if (::geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  UniqueFd ready_read(ready[0]), ready_write(ready[1]);
  const pid_t me = ::getpid();
  const pid_t flooder = ::fork();
  ASSERT_GE(flooder, 0);
  if (flooder == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    (void)::write(ready_write.get(), "r", 1);
    ready_write.reset();
    const char* runtime = ::getenv("XDG_RUNTIME_DIR");
    test_support::flood_unix_listeners({runtime ? runtime : "/tmp", "/tmp", "/dev/shm"}, me);
  }
  ready_write.reset();
  char byte = 0;
  ASSERT_EQ(::read(ready_read.get(), &byte, 1), 1) << "the flooding process did not start";
  constexpr int kDials = 400;
  int made = 0;
  for (int i = 0; i < kDials; ++i) {
    made += dialled([] {
      auto rendezvous = DialRendezvous::open();
      return rendezvous ? rendezvous->dial(std::chrono::steady_clock::now() + 2s) : nullptr;
    });
  }
  ::kill(flooder, SIGKILL);
  (void)process::wait_for(flooder);
  EXPECT_EQ(made, kDials);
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

  // Dialling needs neither /tmp nor the runtime folder writable: with both
  // read-only (a child in a mount namespace of its own) the bus is dialled all
  // the same (the rendezvous's folder is made in /dev/shm).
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
