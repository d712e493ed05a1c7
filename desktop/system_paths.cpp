/*
 * Keeps the process-wide SystemPaths in a function-local static, built with its defaults on first
 * use, and reads $HOME and the running executable's path from /proc.
 */
#include "desktop/system_paths.h"

#include <cstdlib>
#include <system_error>

namespace pelorin::desktop {
namespace {

SystemPaths& current_paths() {
  static SystemPaths paths;
  return paths;
}

}  // namespace

const SystemPaths& system_paths() { return current_paths(); }

void set_system_paths(SystemPaths paths) { current_paths() = std::move(paths); }

std::optional<std::string> home_variable() {
  const char* home = std::getenv("HOME");
  if (!home) return std::nullopt;
  return std::string(home);
}

std::optional<std::filesystem::path> own_executable_path() {
  std::error_code ec;
  // On Linux, /proc/self/exe is a symlink to the running binary. Any read error, or an empty
  // result, gives none.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

}  // namespace pelorin::desktop
