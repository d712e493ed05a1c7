// JSON output of the helper programs: one line on standard output, or one
// file. Both are written whole or not at all as far as this process can
// ensure: a line goes out in one write loop (no stdio buffer to lose at _exit),
// a file is published atomically and never through a link.
#pragma once

#include <filesystem>
#include <system_error>

#include "common/json.h"

namespace pelorin::helpers {

// Writes dump(value) + "\n" to `fd` (standard output by default).
std::error_code write_json_line(const json::Json& value, int fd = 1);

// Replaces the file at `path` with dump(value) (compact, no trailing line
// feed), mode 0600: written to a temporary beside it and renamed over it, so a
// reader sees the old file or the whole new one; a link at `path` is replaced,
// never followed. The temporary is removed when the write fails.
std::error_code write_json_file(const std::filesystem::path& path, const json::Json& value);

// Removes a file left at `path` by an earlier run (a link is removed, not
// followed). A missing file is not an error.
std::error_code remove_stale_file(const std::filesystem::path& path);

}  // namespace pelorin::helpers
