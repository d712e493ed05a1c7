// Path rules on text, without touching the file system.
#pragma once

#include <filesystem>
#include <string_view>

namespace pelorin::paths {

// True when `file` is an absolute path naming an entry directly inside `dir`
// (empty and "." components ignored), with no ".." anywhere.
bool file_directly_inside(std::string_view file, const std::filesystem::path& dir);

}  // namespace pelorin::paths
