/*
 * Writes JSON results through the shared files routines: a line ending in a newline sent to a
 * descriptor, a file published atomically, and removal of a leftover file.
 */
#include "helpers/common/output.h"

#include <unistd.h>

#include <cerrno>

#include "common/files.h"

namespace pelorin::helpers {

std::error_code write_json_line(const json::Json& value, int fd) {
  std::string line = json::dump(value);
  line.push_back('\n');
  return files::write_all(fd, line);
}

std::error_code write_json_file(const std::filesystem::path& path, const json::Json& value) {
  return files::publish_atomically(path, files::temporary_path_for(path), json::dump(value), 0600);
}

std::error_code remove_stale_file(const std::filesystem::path& path) {
  // unlink removes a symbolic link itself, not its target, and ENOENT counts as success, so
  // removing the file twice is not an error.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return {errno, std::generic_category()};
}

}  // namespace pelorin::helpers
