/*
 * Reads command-line flags: argv_strings copies argc and argv into strings, and arg returns the
 * value that follows the first occurrence of a flag name.
 */
#include "helpers/common/args.h"

namespace pelorin::helpers {

std::optional<std::string> arg(std::span<const std::string> argv, std::string_view name) {
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (argv[i] != name) continue;
    // A flag in last place has no value and gives none; later occurrences are never searched.
    if (i + 1 < argv.size()) return argv[i + 1];
    return std::nullopt;
  }
  return std::nullopt;
}

std::vector<std::string> argv_strings(int argc, char** argv) {
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(argc > 0 ? argc : 0));
  // Null entries become empty strings; a negative argc gives an empty vector.
  for (int i = 0; i < argc; ++i) out.emplace_back(argv[i] ? argv[i] : "");
  return out;
}

}  // namespace pelorin::helpers
