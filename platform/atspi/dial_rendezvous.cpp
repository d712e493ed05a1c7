#include "platform/atspi/dial_rendezvous.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "common/unix_socket.h"

namespace pelorin::atspi {
namespace {

// "pelorin-dial-" and six of mkdtemp's letters.
bool is_leftover_name(std::string_view name) {
  constexpr std::string_view kPrefix = "pelorin-dial-";
  if (name.size() != kPrefix.size() + 6 || !name.starts_with(kPrefix)) return false;
  for (char ch : name.substr(kPrefix.size())) {
    const bool letter = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
    if (!letter) return false;
  }
  return true;
}

struct CloseDir {
  void operator()(DIR* d) const { ::closedir(d); }
};

// The path that leads to what descriptor `fd` of this process holds.
std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Where the rendezvous's folder may be made, in order: the runtime folder
// when it is this user's alone (0700, as the session makes it), then the
// shared temporary folders, where the folder's own mode keeps others out.
std::vector<std::string> places() {
  std::vector<std::string> out;
  const char* runtime = ::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  if (runtime && runtime[0] == '/' && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
      (st.st_mode & 07777) == 0700) {
    out.emplace_back(runtime);
  }
  out.emplace_back("/tmp");
  out.emplace_back("/dev/shm");
  return out;
}

struct Bound {
  UniqueFd listener, socket_file;
};

// A listener bound in a folder of mode 0700 made for it in `place`, its
// socket file held open (O_PATH), and the socket and folder removed again.
// The folder is reached through its descriptor, so that what is bound is in
// the folder that was checked, whoever renames entries of `place`.
std::expected<Bound, int> bind_in(const std::string& place) {
  // Non-blocking, so that emptying its queue ends (dial).
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!listener) return std::unexpected(errno);
  UniqueFd base(::open(place.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!base) return std::unexpected(errno);
  std::string made = descriptor_path(base.get()) + "/pelorin-dial-XXXXXX";
  if (!::mkdtemp(made.data())) return std::unexpected(errno);
  const std::string name = made.substr(made.rfind('/') + 1);
  UniqueFd folder(::openat(base.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  int failed = 0;
  if (!folder || ::fstat(folder.get(), &st) != 0) {
    failed = errno;
  } else if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    failed = EPERM;
  }
  Bound out;
  if (!failed) {
    const auto where = unix_socket::address_of(descriptor_path(folder.get()) + "/s");
    if (!where) {
      failed = ENAMETOOLONG;
    } else if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*where), sizeof *where) != 0) {
      failed = errno;
    } else {
      out.socket_file.reset(::openat(folder.get(), "s", O_PATH | O_NOFOLLOW | O_CLOEXEC));
      // Only the owner may connect, whatever the umask left.
      if (!out.socket_file || ::fchmodat(folder.get(), "s", 0600, 0) != 0) failed = errno;
      ::unlinkat(folder.get(), "s", 0);
    }
  }
  ::unlinkat(base.get(), name.c_str(), AT_REMOVEDIR);
  if (failed != 0) return std::unexpected(failed);
  out.listener = std::move(listener);
  return out;
}

}  // namespace

std::expected<DialRendezvous, int> DialRendezvous::open() {
  const auto tried = places();
  static std::once_flag swept;
  std::call_once(swept, [&tried] {
    for (const auto& place : tried) remove_dial_leftovers(place);
  });
  // A place where it cannot be made (read-only, full, or swept at that very
  // moment by another process of this user starting up) gives way to the next.
  int last = ENOENT;
  for (const auto& place : tried) {
    auto bound = bind_in(place);
    if (!bound) {
      last = bound.error();
      continue;
    }
    // Backlog 1: libdbus's one connect; nobody else has a way in.
    if (::listen(bound->listener.get(), 1) != 0) return std::unexpected(errno);
    std::string address = "unix:path=" + descriptor_path(bound->socket_file.get());
    return DialRendezvous(std::move(bound->listener), std::move(bound->socket_file), std::move(address));
  }
  return std::unexpected(last);
}

DBusConnection* DialRendezvous::dial(std::chrono::steady_clock::time_point deadline, bool* no_thread) {
  UniqueFd listener = std::move(listener_);
  // Held until libdbus's connect has returned: the number in the address
  // must not come to name another file meanwhile.
  const UniqueFd socket_file = std::move(socket_file_);
  if (!listener) return nullptr;
  std::mutex mutex;
  std::condition_variable done_changed;
  bool done = false;
  // At the deadline a connect still waiting on a full queue (only a process
  // that may look into this one's descriptors could have filled it) is
  // ended: shut down, the listener refuses every connect, and each
  // connection taken from its queue wakes one waiting connect, which is then
  // refused. Closing it wakes any that still wait; they find no listener
  // behind the socket file and are refused: no other socket can take its
  // place.
  std::thread closer;
  try {
    closer = std::thread([&] {
      std::unique_lock lock(mutex);
      if (!done_changed.wait_until(lock, deadline, [&] { return done; })) {
        ::shutdown(listener.get(), SHUT_RDWR);
        while (true) {
          const int taken = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
          if (taken < 0) break;
          ::close(taken);
        }
      }
      listener.reset();
    });
  } catch (const std::system_error&) {
    if (no_thread) *no_thread = true;
    return nullptr;
  }
  DBusConnection* c = dbus_connection_open_private(address_.c_str(), nullptr);
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  done_changed.notify_one();
  closer.join();
  return c;
}

void remove_dial_leftovers(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  std::unique_ptr<DIR, CloseDir> listing(::fdopendir(fd));
  if (!listing) {
    ::close(fd);
    return;
  }
  const int at = ::dirfd(listing.get());
  const uid_t me = ::geteuid();
  std::size_t seen = 0;
  while (const dirent* entry = ::readdir(listing.get())) {
    if (++seen > kMaxLeftoverEntries) break;
    if (!is_leftover_name(entry->d_name)) continue;
    struct stat outer {};
    if (::fstatat(at, entry->d_name, &outer, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(outer.st_mode) ||
        outer.st_uid != me) {
      continue;
    }
    // Opened without following a link, and the same folder that was looked at.
    UniqueFd inner(::openat(at, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened {};
    if (!inner || ::fstat(inner.get(), &opened) != 0 || opened.st_dev != outer.st_dev ||
        opened.st_ino != outer.st_ino) {
      continue;
    }
    struct stat socket {};
    if (::fstatat(inner.get(), "s", &socket, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(socket.st_mode) &&
        socket.st_uid == me) {
      ::unlinkat(inner.get(), "s", 0);
    }
    ::unlinkat(at, entry->d_name, AT_REMOVEDIR);  // an emptied folder only
  }
}

}  // namespace pelorin::atspi
