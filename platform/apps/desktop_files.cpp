#include "platform/apps/desktop_files.h"

#include <gio/gdesktopappinfo.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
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

// What is left of one reading's limits.
struct Budget {
  std::size_t entries;
  std::size_t bytes;
  bool bytes_spent = false;  // a file did not fit in what was left
};

// The walk of one "applications" folder: the folders it has listed (by device
// and inode, so that a folder reached again through a link, a loop included,
// is not listed twice) and the desktop files found, by id.
struct FolderWalk {
  Budget& budget;
  std::set<std::pair<dev_t, ino_t>> folders_seen;
  std::map<std::string, fs::path> files;
};

// Adds the desktop files in `folder` and below it to `walk`, their ids
// starting with `prefix`.
void walk_folder(const fs::path& folder, const std::string& prefix, FolderWalk& walk) {
  // Below a prefix this long no id could be kept.
  if (walk.budget.entries == 0 || prefix.size() >= kMaxMatchBytes) return;
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  if (!walk.folders_seen.emplace(st.st_dev, st.st_ino).second) return;
  // The whole listing is taken before any folder in it is walked, so one
  // folder is open at a time however deep they go; sorted, so that a folder
  // reached by two names is walked under the same one every time.
  std::vector<std::pair<std::string, bool>> entries;  // name, whether a folder (links followed)
  std::error_code ec;
  for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end && walk.budget.entries > 0; it.increment(ec)) {
    --walk.budget.entries;
    std::error_code type_error;
    entries.emplace_back(it->path().filename().string(), it->is_directory(type_error));
  }
  std::sort(entries.begin(), entries.end());
  for (const auto& [name, is_folder] : entries) {
    if (is_folder) {
      walk_folder(folder / name, prefix + name + "-", walk);
    } else if (name.size() > kDesktopSuffix.size() && name.ends_with(kDesktopSuffix)) {
      std::string id = prefix + name.substr(0, name.size() - kDesktopSuffix.size());
      if (id.size() <= kMaxMatchBytes) walk.files.emplace(std::move(id), folder / name);
    }
  }
}

// What a desktop file says of its id: an application; that the id is hidden
// (Hidden); or nothing, when it is not a readable regular file of bounded
// size or GIO would not load it (not an application, a TryExec not found).
struct DesktopEntry {
  enum class Kind { nothing, hidden, application } kind = Kind::nothing;
  InstalledApp app;
};

std::string kept(const char* field) {
  if (!field || std::strlen(field) > kMaxMatchBytes) return "";
  return field;
}

DesktopEntry read_desktop_file(const fs::path& file, Budget& budget) {
  auto text = files::read_regular_file(file, std::min(kMaxDesktopFileBytes, budget.bytes));
  if (!text) {
    if (text.error() == std::errc::file_too_large && budget.bytes < kMaxDesktopFileBytes) budget.bytes_spent = true;
    return {};
  }
  budget.bytes -= text->size();
  std::unique_ptr<GKeyFile, decltype(&g_key_file_unref)> keys(g_key_file_new(), &g_key_file_unref);
  if (!g_key_file_load_from_data(keys.get(), text->data(), text->size(), G_KEY_FILE_NONE, nullptr)) return {};
  std::unique_ptr<GDesktopAppInfo, decltype(&g_object_unref)> info(g_desktop_app_info_new_from_keyfile(keys.get()),
                                                                   &g_object_unref);
  if (!info) return {};
  if (g_desktop_app_info_get_is_hidden(info.get())) return {.kind = DesktopEntry::Kind::hidden};
  DesktopEntry entry{.kind = DesktopEntry::Kind::application};
  if (const char* name = g_app_info_get_name(G_APP_INFO(info.get()))) entry.app.name = capped_name(name);
  entry.app.window_class = kept(g_desktop_app_info_get_startup_wm_class(info.get()));
  if (const char* exe = g_app_info_get_executable(G_APP_INFO(info.get()))) {
    entry.app.executable = kept(fs::path(exe).filename().c_str());
  }
  return entry;
}

// The files one reading has read, by device and inode: a file reached by
// many names (links, each its own id) is read once.
using FilesRead = std::map<std::pair<dev_t, ino_t>, DesktopEntry>;

DesktopEntry desktop_entry(const std::string& id, const fs::path& file, Budget& budget, FilesRead& read) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  auto [at, added] = read.try_emplace({st.st_dev, st.st_ino});
  if (added) at->second = read_desktop_file(file, budget);
  DesktopEntry entry = at->second;
  entry.app.id = id;
  return entry;
}

}  // namespace

std::vector<InstalledApp> read_installed_apps(const std::vector<fs::path>& folders, IndexLimits limits) {
  Budget budget{.entries = limits.entries, .bytes = limits.bytes};
  std::vector<InstalledApp> out;
  std::set<std::string> settled;  // ids an earlier folder's file described or hid
  FilesRead files_read;
  for (const auto& folder : folders) {
    if (budget.bytes_spent) break;
    FolderWalk walk{.budget = budget};
    walk_folder(folder, "", walk);
    for (const auto& [id, file] : walk.files) {
      if (budget.bytes_spent) break;
      if (settled.contains(id)) continue;
      DesktopEntry entry = desktop_entry(id, file, budget, files_read);
      if (entry.kind == DesktopEntry::Kind::nothing) continue;  // a later folder's file of the id may count
      settled.insert(id);
      if (entry.kind == DesktopEntry::Kind::application) out.push_back(std::move(entry.app));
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
