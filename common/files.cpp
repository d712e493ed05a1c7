#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/fd.h"

namespace pelorin::files {

std::expected<std::string, std::error_code> read_all(const std::filesystem::path& path) {
  UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.get() < 0) return std::unexpected(last_error());
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(f.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_error());
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::error_code create_directories(const std::filesystem::path& path, mode_t mode) {
  if (path.empty()) return {};
  std::filesystem::path partial;
  for (const auto& part : path) {
    partial /= part;
    if (::mkdir(partial.c_str(), mode) != 0) {
      if (errno != EEXIST) return last_error();
      continue;
    }
    // The mode given to mkdir is filtered by the umask; set it exactly on the
    // folder just made (opened without following links).
    UniqueFd made(::open(partial.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (made.get() < 0 || ::fchmod(made.get(), mode) != 0) return last_error();
  }
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return last_error();
  if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
  return {};
}

std::error_code write_all(int fd, std::string_view data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_error();
    if (n == 0) return std::make_error_code(std::errc::io_error);
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

std::error_code publish_atomically(const std::filesystem::path& path, const std::filesystem::path& tmp_path,
                                   std::string_view content, mode_t mode) {
  ::unlink(tmp_path.c_str());
  UniqueFd f(::open(tmp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (f.get() < 0) return last_error();
  // The mode given to open is filtered by the umask; set it exactly.
  if (::fchmod(f.get(), mode) != 0) return last_error();
  if (auto ec = write_all(f.get(), content)) return ec;
  while (::fsync(f.get()) != 0) {
    if (errno != EINTR) return last_error();
  }
  if (::rename(tmp_path.c_str(), path.c_str()) != 0) return last_error();
  return {};
}

std::filesystem::path temporary_path_for(const std::filesystem::path& path) {
  std::filesystem::path tmp = path;
  tmp += "." + std::to_string(::getpid()) + ".tmp";
  return tmp;
}

std::string describe(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

}  // namespace pelorin::files
