// File helpers: whole-file reads, private directories and atomic publication.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace pelorin::files {

// The whole content of a file, or the error that stopped the read.
std::expected<std::string, std::error_code> read_all(const std::filesystem::path& path);

// The whole content of the regular file at `path` when it holds at most
// `max_bytes`. Anything else is refused without waiting on it: a FIFO, a
// device or a folder (errc::invalid_argument), a longer file
// (errc::file_too_large).
std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

// Creates `path` and any missing parents, each new directory with `mode`;
// existing directories are left as they are. An empty path creates nothing.
std::error_code create_directories(const std::filesystem::path& path, mode_t mode);

// Writes all of `data` to `fd`, retrying partial writes and EINTR; a write
// that accepts no bytes is an error (EIO).
std::error_code write_all(int fd, std::string_view data);

// Publishes `content` at `path` so that readers see the old file or the whole
// new one: the temporary `tmp_path` (same directory) is removed if present,
// created exclusively without following links with `mode`, written, synced to
// disk and renamed over `path`. On failure the temporary file is removed and
// `path` is left as it was.
std::error_code publish_atomically(const std::filesystem::path& path, const std::filesystem::path& tmp_path,
                                   std::string_view content, mode_t mode);

// publish_atomically inside the open folder `dir_fd`: `name` and `tmp_name`
// are resolved from that folder (plain names keep every step in it, whatever
// links lie on the folder's path). With AT_FDCWD it is publish_atomically.
std::error_code publish_atomically_at(int dir_fd, const std::filesystem::path& name,
                                      const std::filesystem::path& tmp_name, std::string_view content, mode_t mode);

// The usual temporary name for publish_atomically: "<name>.<pid>.tmp" beside `path`.
std::filesystem::path temporary_path_for(const std::filesystem::path& path);

// Text of an error for log lines: the system's description and the error number.
std::string describe(const std::error_code& ec);

}  // namespace pelorin::files
