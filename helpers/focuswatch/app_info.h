// What the focus watcher says about an application: its process id, its
// identifier (our bundles' CFBundleIdentifier, else the id of its desktop
// file), its name and its path, and the JSON object that describes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json.h"

namespace pelorin::focuswatch {

struct AppInfo {
  std::int32_t pid = 0;
  std::optional<std::string> bundle;  // none when the application has no identifier
  std::string name;                   // "" when there is none
  std::optional<std::string> path;    // the bundle's folder, else the executable; none when unknown
  bool operator==(const AppInfo&) const = default;
};

// {} for no application; otherwise "pid", "bundle" (or null), "name", "path" (or null).
json::Json describe(const std::optional<AppInfo>& app);

}  // namespace pelorin::focuswatch
