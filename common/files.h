// File helpers: whole-file reads, private directories and atomic publication.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace pelorin::files {

// The whole content of a file, or the error that stopped the read.
std::expected<std::string, std::error_code> read_all(const std::filesystem::path& path);

// Creates `path` and any missing parents, each new directory with `mode`;
// existing directories are left as they are. An empty path creates nothing.
std::error_code create_directories(const std::filesystem::path& path, mode_t mode);

// Writes all of `data` to `fd`, retrying partial writes and EINTR; a write
// that accepts no bytes is an error (EIO).
std::error_code write_all(int fd, std::string_view data);

// Publishes `content` at `path` so that readers see the old file or the whole
// new one: the temporary `tmp_path` (same directory) is removed if present,
// created exclusively without following links with `mode`, written, synced to
// disk and renamed over `path`. On failure the temporary file is left in place.
std::error_code publish_atomically(const std::filesystem::path& path, const std::filesystem::path& tmp_path,
                                   std::string_view content, mode_t mode);

// The usual temporary name for publish_atomically: "<name>.<pid>.tmp" beside `path`.
std::filesystem::path temporary_path_for(const std::filesystem::path& path);

// Text of an error for log lines: the system's description and the error number.
std::string describe(const std::error_code& ec);

}  // namespace pelorin::files
