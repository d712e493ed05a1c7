// Command-line option lookup shared by the helper programs.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::helpers {

// The element after the first element equal to `name`, scanning from element
// 0 (the program path included); none when `name` is absent or is the last element.
std::optional<std::string> arg(std::span<const std::string> argv, std::string_view name);

// argv as strings.
std::vector<std::string> argv_strings(int argc, char** argv);

}  // namespace pelorin::helpers
