// Fixed locations of the system tools and folders the shell relies on, kept in
// one place so that tests can point them elsewhere.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace pelorin::desktop {

struct SystemPaths {
  std::filesystem::path lsof = "/usr/bin/lsof";  // asked who listens on a loopback port
  std::filesystem::path zsh = "/bin/zsh";        // login shell that starts the server
};

// The paths in effect for this process (the defaults above unless replaced).
const SystemPaths& system_paths();

// Replaces the paths for the rest of the process; meant for test programs,
// called before any other thread reads them.
void set_system_paths(SystemPaths paths);

// $HOME, or none when it is unset (an empty value counts as set).
std::optional<std::string> home_variable();

// The running executable's absolute path, or none.
std::optional<std::filesystem::path> own_executable_path();

}  // namespace pelorin::desktop
