#include "platform/apps/desktop_files.h"

#include <gio/gdesktopappinfo.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "common/files.h"
#include "platform/apps/app_identity.h"

namespace pelorin::apps {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kDesktopSuffix = ".desktop";

// The desktop files below `folder` by id (sorted by id).
std::map<std::string, fs::path> desktop_files_in(const fs::path& folder) {
  std::map<std::string, fs::path> out;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::error_code type_error;
    if (!name.ends_with(kDesktopSuffix) || it->is_directory(type_error)) continue;
    std::string id = it->path().lexically_relative(folder).string();
    std::replace(id.begin(), id.end(), '/', '-');
    id.resize(id.size() - kDesktopSuffix.size());
    if (!id.empty()) out.emplace(std::move(id), it->path());
  }
  return out;
}

// The application a desktop file describes; none when it is not a readable
// regular file of bounded size, not an application (GIO's reading of the
// keys) or marked Hidden.
std::optional<InstalledApp> read_desktop_file(const std::string& id, const fs::path& file) {
  auto text = files::read_regular_file(file, kMaxDesktopFileBytes);
  if (!text) return std::nullopt;
  std::unique_ptr<GKeyFile, decltype(&g_key_file_unref)> keys(g_key_file_new(), &g_key_file_unref);
  if (!g_key_file_load_from_data(keys.get(), text->data(), text->size(), G_KEY_FILE_NONE, nullptr)) return std::nullopt;
  std::unique_ptr<GDesktopAppInfo, decltype(&g_object_unref)> info(g_desktop_app_info_new_from_keyfile(keys.get()),
                                                                   &g_object_unref);
  if (!info || g_desktop_app_info_get_is_hidden(info.get())) return std::nullopt;
  InstalledApp app{.id = id};
  if (const char* name = g_app_info_get_name(G_APP_INFO(info.get()))) app.name = capped_name(name);
  if (const char* cls = g_desktop_app_info_get_startup_wm_class(info.get())) app.window_class = cls;
  if (const char* exe = g_app_info_get_executable(G_APP_INFO(info.get()))) {
    app.executable = fs::path(exe).filename().string();
  }
  return app;
}

}  // namespace

std::vector<InstalledApp> read_installed_apps(const std::vector<fs::path>& folders) {
  std::vector<InstalledApp> out;
  std::set<std::string> seen;
  for (const auto& folder : folders) {
    for (const auto& [id, file] : desktop_files_in(folder)) {
      if (!seen.insert(id).second) continue;  // an earlier folder's file of that id counts
      if (auto app = read_desktop_file(id, file)) out.push_back(std::move(*app));
    }
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return out;
}

std::vector<fs::path> application_folders() {
  std::vector<fs::path> out{fs::path(g_get_user_data_dir()) / "applications"};
  for (const char* const* dir = g_get_system_data_dirs(); *dir; ++dir) out.push_back(fs::path(*dir) / "applications");
  return out;
}

const std::vector<InstalledApp>& installed_apps() {
  static const std::vector<InstalledApp> kInstalled = read_installed_apps(application_folders());
  return kInstalled;
}

}  // namespace pelorin::apps
