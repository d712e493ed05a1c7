#include "platform/apps/desktop_files.h"

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "common/files.h"
#include "platform/apps/app_identity.h"
#include "platform/apps/command_program.h"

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
// size or it does not load (see read_desktop_file).
struct DesktopEntry {
  enum class Kind { nothing, hidden, application } kind = Kind::nothing;
  InstalledApp app;
};

std::string kept(std::string_view field) { return field.size() > kMaxMatchBytes ? "" : std::string(field); }

// A string GLib made.
using GlibText = std::unique_ptr<char, decltype(&g_free)>;

constexpr const char* kGroup = "Desktop Entry";

// The value of `key` in the entry's group (escapes undone); none when absent.
std::optional<std::string> value_of(GKeyFile* keys, const char* key) {
  GlibText value(g_key_file_get_string(keys, kGroup, key, nullptr), &g_free);
  if (!value) return std::nullopt;
  return std::string(value.get());
}

bool on_path(const std::string& program) {
  return GlibText(g_find_program_in_path(program.c_str()), &g_free) != nullptr;
}

// The keys are read here from the file alone: GIO's own desktop-file reader
// builds its index of every application folder on first use (see the header).
// A file loads as GIO loads it: its first group (comments and blank lines may
// come before it) is the entry's; its entry's Type is "Application"; a TryExec,
// when not empty, is a program found on PATH; an Exec, when not empty, parses
// as a command line whose program is found on PATH (command_program.h).
// Hidden is a boolean ("true" or "1"); a file that does not load hides nothing.
DesktopEntry read_desktop_file(const fs::path& file, Budget& budget) {
  auto text = files::read_regular_file(file, std::min(kMaxDesktopFileBytes, budget.bytes));
  if (!text) {
    if (text.error() == std::errc::file_too_large && budget.bytes < kMaxDesktopFileBytes) budget.bytes_spent = true;
    return {};
  }
  budget.bytes -= text->size();
  std::unique_ptr<GKeyFile, decltype(&g_key_file_unref)> keys(g_key_file_new(), &g_key_file_unref);
  if (!g_key_file_load_from_data(keys.get(), text->data(), text->size(), G_KEY_FILE_NONE, nullptr)) return {};
  GlibText start_group(g_key_file_get_start_group(keys.get()), &g_free);
  if (!start_group || std::string_view(start_group.get()) != kGroup) return {};
  if (value_of(keys.get(), "Type") != "Application") return {};
  if (auto try_exec = value_of(keys.get(), "TryExec"); try_exec && !try_exec->empty() && !on_path(*try_exec)) return {};
  std::string executable;
  if (auto exec = value_of(keys.get(), "Exec"); exec && !exec->empty()) {
    auto program = command_program(*exec);
    if (!program || !on_path(*program)) return {};
    executable = fs::path(*program).filename().string();
  }
  if (g_key_file_get_boolean(keys.get(), kGroup, "Hidden", nullptr)) return {.kind = DesktopEntry::Kind::hidden};
  DesktopEntry entry{.kind = DesktopEntry::Kind::application};
  GlibText name(g_key_file_get_locale_string(keys.get(), kGroup, "Name", nullptr, nullptr), &g_free);
  if (name) entry.app.name = capped_name(name.get());
  entry.app.window_class = kept(value_of(keys.get(), "StartupWMClass").value_or(""));
  entry.app.executable = kept(executable);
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
