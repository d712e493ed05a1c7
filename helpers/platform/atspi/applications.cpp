#include "helpers/platform/atspi/applications.h"

#include <atspi/atspi.h>

#include <filesystem>
#include <string_view>

#include "common/files.h"
#include "helpers/common/desktop_id.h"
#include "helpers/platform/atspi/atspi_source.h"

namespace pelorin::atspi {
namespace {

std::string desktop_id(std::int32_t pid) {
  auto environ = files::read_all("/proc/" + std::to_string(pid) + "/environ");
  if (!environ) return {};
  return helpers::launched_desktop_id(*environ).value_or("");
}

}  // namespace

std::string application_id(std::int32_t pid) {
  if (pid <= 0) return {};
  if (auto id = desktop_id(pid); !id.empty()) return id;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  return ec ? std::string() : exe.filename().string();
}

std::vector<Application> applications() {
  std::vector<Application> out;
  if (!connect()) return out;
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (!desktop) return out;
  GError* error = nullptr;
  int n = atspi_accessible_get_child_count(desktop, &error);
  if (error) {
    g_error_free(error);
    n = 0;
  }
  for (int i = 0; i < n; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (!app) continue;
    guint pid = atspi_accessible_get_process_id(app, &error);
    if (error) {
      g_error_free(error);
      error = nullptr;
    } else if (pid > 0) {
      out.push_back(Application{static_cast<std::int32_t>(pid), application_id(static_cast<std::int32_t>(pid))});
    }
    g_object_unref(app);
  }
  g_object_unref(desktop);
  return out;
}

namespace {
int timeout_ms = 800;  // the AT-SPI library's own default
}  // namespace

void set_call_timeout(int ms) {
  timeout_ms = ms;
  if (connect()) atspi_set_timeout(ms, ms);
}

int call_timeout() { return timeout_ms; }

}  // namespace pelorin::atspi
