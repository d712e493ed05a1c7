// Path rules on text, without touching the file system.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace pelorin::paths {

// True when `file` is an absolute path naming an entry directly inside `dir`
// (empty and "." components ignored), with no ".." anywhere.
bool file_directly_inside(std::string_view file, const std::filesystem::path& dir);

// The last component of `file` when `file` is directly inside `dir` (as
// above) and ends in a plain name: not "/", "/." or "/..", which name a
// folder and not a file in it. None otherwise.
std::optional<std::string_view> name_directly_inside(std::string_view file, const std::filesystem::path& dir);

}  // namespace pelorin::paths
