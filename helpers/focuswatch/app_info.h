// What the focus watcher says about an application: the one application
// identity (pid, identifier, name, path), and the JSON object that describes it.
#pragma once

#include <optional>

#include "common/json.h"
#include "platform/apps/app_identity.h"

namespace pelorin::focuswatch {

using AppInfo = apps::AppIdentity;

// {} for no application; otherwise "pid", "bundle" (or null), "name", "path" (or null).
json::Json describe(const std::optional<AppInfo>& app);

}  // namespace pelorin::focuswatch
