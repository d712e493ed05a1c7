/*
 * Turns an optional application identity into a JSON object, empty when absent, with null for a
 * missing bundle or path.
 */
#include "helpers/focuswatch/app_info.h"

namespace pelorin::focuswatch {

json::Json describe(const std::optional<AppInfo>& app) {
  json::Json out = json::Json::object();
  if (!app) return out;
  out["pid"] = app->pid;
  out["bundle"] = app->bundle ? json::Json(*app->bundle) : json::Json(nullptr);
  out["name"] = app->name;
  out["path"] = app->path ? json::Json(*app->path) : json::Json(nullptr);
  return out;
}

}  // namespace pelorin::focuswatch
