#include "desktop/placement/trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>

#include "common/files.h"
#include "common/text.h"
#include "desktop/placement/placement.h"
#include "desktop/system_paths.h"

namespace pelorin::desktop {

namespace {

// "Path=" of a Trash info entry: every byte but unreserved ones and "/" escaped.
std::string trash_info_path(const fs::path& path) { return text::percent_encode(path.string(), "/-_.~"); }

std::string deletion_date(std::int64_t secs) {
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

}  // namespace

fs::path trash_folder() {
  if (!system_paths().trash.empty()) return system_paths().trash;
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && data[0] == '/') return fs::path(data) / "Trash";
  return home_dir() / ".local" / "share" / "Trash";
}

bool move_to_trash_in(const fs::path& trash, const fs::path& path, const std::string& name, std::int64_t secs) {
  // A fresh account has no Trash yet: it is made the way the desktop's file
  // managers make it, with its folders for this user alone.
  fs::path files = trash / "files";
  fs::path info = trash / "info";
  if (files::create_directories(files, 0700) || files::create_directories(info, 0700)) return false;
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  for (int i = 0; i < 100; ++i) {
    std::string candidate = i == 0   ? name + ".app"
                            : i == 1 ? name + " " + std::to_string(secs) + ".app"
                                     : name + " " + std::to_string(secs) + "-" + std::to_string(i) + ".app";
    struct stat taken {};  // a dangling link takes the name too
    if (::lstat((files / candidate).c_str(), &taken) == 0) continue;
    // The info entry claims the name (created exclusively), then the rename moves the copy.
    fs::path entry = info / (candidate + ".trashinfo");
    int fd = ::open(entry.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    std::string text =
        "[Trash Info]\nPath=" + trash_info_path(absolute) + "\nDeletionDate=" + deletion_date(secs) + "\n";
    bool written = !files::write_all(fd, text);
    ::close(fd);
    if (written && ::rename(path.c_str(), (files / candidate).c_str()) == 0) return true;
    ::unlink(entry.c_str());
    return false;
  }
  return false;
}

bool move_to_trash(const fs::path& path, const std::string& name) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return move_to_trash_in(trash_folder(), path, name, std::max<std::int64_t>(0, secs.count()));
}

}  // namespace pelorin::desktop
