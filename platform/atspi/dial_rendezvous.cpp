#include "platform/atspi/dial_rendezvous.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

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

}  // namespace

std::optional<DialRendezvous> DialRendezvous::open() {
  static std::once_flag swept;
  std::call_once(swept, [] { remove_dial_leftovers("/tmp"); });

  // Non-blocking, so that emptying its queue ends (dial).
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!listener) return std::nullopt;
  // Bound with the family alone, a socket takes a free name of the kernel's
  // choosing in the abstract namespace.
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&where), sizeof where.sun_family) != 0 ||
      ::listen(listener.get(), 1) != 0) {
    return std::nullopt;
  }
  socklen_t length = sizeof where;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&where), &length) != 0) return std::nullopt;
  const std::size_t start = offsetof(sockaddr_un, sun_path) + 1;
  if (length <= start || length > sizeof where || where.sun_path[0] != '\0') return std::nullopt;
  const std::string name(where.sun_path + 1, length - start);
  char* escaped = dbus_address_escape_value(name.c_str());
  if (!escaped) return std::nullopt;
  std::string address = std::string("unix:abstract=") + escaped;
  dbus_free(escaped);
  return DialRendezvous(std::move(listener), std::move(address));
}

DBusConnection* DialRendezvous::dial(std::chrono::steady_clock::time_point deadline) {
  UniqueFd listener = std::move(listener_);
  if (!listener) return nullptr;
  std::mutex mutex;
  std::condition_variable done_changed;
  bool done = false;
  // At the deadline a connect still waiting on a full queue is ended while
  // the name is still ours: shut down, the listener refuses every connect,
  // and each connection taken from its queue wakes one waiting connect,
  // which is then refused. Closing it wakes any that still wait; they look
  // the name up again (the kernel does) and are refused, unless another
  // listener took the name meanwhile.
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
