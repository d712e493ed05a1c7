/*
 * POSIX file helpers built on raw descriptors held in UniqueFd, so every early return closes what
 * was opened. read_all and read_regular_file both end in read_to_end, the latter after refusing
 * non-regular or oversized files. create_directories walks the path one element at a time.
 * publish_atomically forwards to publish_atomically_at with AT_FDCWD, which writes through
 * write_all, syncs, then renames a temporary over the final name.
 */
#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>

#include "common/fd.h"

namespace pelorin::files {

namespace {

// Reads `fd` to its end; more than `max_bytes` is an error (the file grew).
std::expected<std::string, std::error_code> read_to_end(int fd, std::size_t max_bytes) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_error());
    if (n == 0) break;
    // Compares n with the remaining room instead of adding to out.size(), so no sum can wrap when
    // max_bytes is SIZE_MAX. Example: max 3, nothing read yet, n = 4 gives 4 > 3 and
    // file_too_large.
    if (static_cast<std::size_t>(n) > max_bytes - out.size()) {
      return std::unexpected(std::make_error_code(std::errc::file_too_large));
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

std::expected<std::string, std::error_code> read_all(const std::filesystem::path& path) {
  UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.get() < 0) return std::unexpected(last_error());
  // SIZE_MAX as the limit leaves the read effectively unbounded.
  return read_to_end(f.get(), std::numeric_limits<std::size_t>::max());
}

std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // Non-blocking, so that opening a FIFO without a writer does not wait for one.
  UniqueFd f(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (f.get() < 0) return std::unexpected(last_error());
  struct stat st{};
  if (::fstat(f.get(), &st) != 0) return std::unexpected(last_error());
  // Directories, FIFOs and devices are refused before any read, so an empty FIFO cannot block.
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  // The fstat size refuses a long file without reading it; read_to_end checks again in case the
  // file grows after fstat.
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
    return std::unexpected(std::make_error_code(std::errc::file_too_large));
  }
  return read_to_end(f.get(), max_bytes);
}

std::error_code create_directories(const std::filesystem::path& path, mode_t mode) {
  if (path.empty()) return {};
  std::filesystem::path partial;
  // Each element is created in turn; an absolute path starts with "/", whose mkdir fails with
  // EEXIST and is skipped. Existing folders hit EEXIST too, so only new folders get chmod'ed.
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
  // Catches a last element that existed as a file: its mkdir gave EEXIST, and only this stat
  // reports not_a_directory.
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
    // A write that accepts zero bytes would loop for ever, so it becomes io_error.
    if (n == 0) return std::make_error_code(std::errc::io_error);
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

std::error_code publish_atomically(const std::filesystem::path& path, const std::filesystem::path& tmp_path,
                                   std::string_view content, mode_t mode) {
  return publish_atomically_at(AT_FDCWD, path, tmp_path, content, mode);
}

std::error_code publish_atomically_at(int dir_fd, const std::filesystem::path& name,
                                      const std::filesystem::path& tmp_name, std::string_view content, mode_t mode) {
  ::unlinkat(dir_fd, tmp_name.c_str(), 0);
  UniqueFd f(::openat(dir_fd, tmp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (f.get() < 0) return last_error();
  auto publish = [&]() -> std::error_code {
    // The mode given to open is filtered by the umask; set it exactly.
    if (::fchmod(f.get(), mode) != 0) return last_error();
    if (auto ec = write_all(f.get(), content)) return ec;
    // Syncing before the rename means the name never points at content not yet on disk; EINTR just
    // retries.
    while (::fsync(f.get()) != 0) {
      if (errno != EINTR) return last_error();
    }
    // renameat replaces a link at the final name rather than following it.
    if (::renameat(dir_fd, tmp_name.c_str(), dir_fd, name.c_str()) != 0) return last_error();
    return {};
  };
  auto ec = publish();
  // The temporary is ours (created exclusively): a failed publication leaves nothing behind.
  if (ec) ::unlinkat(dir_fd, tmp_name.c_str(), 0);
  return ec;
}

std::filesystem::path temporary_path_for(const std::filesystem::path& path) {
  std::filesystem::path tmp = path;
  // Example: "broker.json" in process 4242 becomes "broker.json.4242.tmp" in the same directory,
  // as the rename needs.
  tmp += "." + std::to_string(::getpid()) + ".tmp";
  return tmp;
}

std::string describe(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

}  // namespace pelorin::files
