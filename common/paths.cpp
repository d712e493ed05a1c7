/*
 * Decides from path text alone whether a file sits directly inside a folder. Both paths are split
 * into components, dropping empty and "." parts, and the file's components minus the last are
 * compared with the folder's.
 */
#include "common/paths.h"

#include <string>
#include <vector>

namespace pelorin::paths {
namespace {

// Path components without empty and "." parts.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    auto slash = path.find('/');
    auto part = path.substr(0, slash);
    // With no slash left, the rest is the last part. For example, "/a//./b/" yields {"a","b"}.
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    if (!part.empty() && part != ".") out.push_back(part);
  }
  return out;
}

}  // namespace

bool file_directly_inside(std::string_view file, const std::filesystem::path& dir) {
  if (file.empty() || file.front() != '/') return false;
  auto parts = components(file);
  // "/" alone has no components and is refused.
  if (parts.empty()) return false;
  for (auto p : parts) {
    if (p == "..") return false;
  }
  // Only the file's ".." parts are refused; the folder is split the same way but not checked.
  parts.pop_back();
  return parts == components(dir.native());
}

std::optional<std::string_view> name_directly_inside(std::string_view file, const std::filesystem::path& dir) {
  if (!file_directly_inside(file, dir)) return std::nullopt;
  // The file passed the check above, so it holds a '/'. A trailing "/" leaves the name empty and
  // "/dir/x/." leaves it "."; both are refused below.
  auto name = file.substr(file.rfind('/') + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

}  // namespace pelorin::paths
