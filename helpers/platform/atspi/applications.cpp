#include "helpers/platform/atspi/applications.h"

#include <atspi/atspi.h>

#include <filesystem>
#include <string_view>

#include "common/files.h"
#include "helpers/platform/atspi/atspi_source.h"

namespace pelorin::atspi {
namespace {

constexpr std::string_view kDesktopVariable = "GIO_LAUNCHED_DESKTOP_FILE=";
constexpr std::string_view kDesktopSuffix = ".desktop";

std::string desktop_id(std::int32_t pid) {
  auto environ = files::read_all("/proc/" + std::to_string(pid) + "/environ");
  if (!environ) return {};
  std::string_view all = *environ;
  for (std::size_t i = 0; i < all.size();) {
    std::size_t end = all.find('\0', i);
    std::string_view entry = all.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    if (entry.starts_with(kDesktopVariable)) {
      std::string name = std::filesystem::path(entry.substr(kDesktopVariable.size())).filename();
      if (name.ends_with(kDesktopSuffix)) name.resize(name.size() - kDesktopSuffix.size());
      return name;
    }
    if (end == std::string_view::npos) break;
    i = end + 1;
  }
  return {};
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

void set_call_timeout(int ms) {
  if (connect()) atspi_set_timeout(ms, ms);
}

}  // namespace pelorin::atspi
