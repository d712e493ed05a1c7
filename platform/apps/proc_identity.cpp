// The real IdentitySource: the process from /proc, a bundle's Info.plist as a
// regular file of bounded size (read_info_plist), the installed desktop files through
// installed_apps() (read once per process: a helper sees the programs
// installed when it first asked).
#include <map>

#include "common/files.h"
#include "platform/apps/app_identity.h"
#include "platform/apps/bundle.h"
#include "platform/apps/desktop_files.h"

namespace pelorin::apps {
namespace fs = std::filesystem;
namespace {

// For example, pid 42 and "comm" give "/proc/42/comm".
std::string proc_file(std::int32_t pid, const char* name) { return "/proc/" + std::to_string(pid) + "/" + name; }

// Unwraps files::read_all's result into a plain optional string; none when the read gives nothing.
std::optional<std::string> text_of(const fs::path& file) {
  auto text = files::read_all(file);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// Lookups built from installed_apps(): window class to id, command file name to id, and id to
// display name.
struct DesktopIndex {
  std::map<std::string, std::string> by_window_class;
  std::map<std::string, std::string> by_executable;  // file name of the command
  std::map<std::string, std::string> names;          // by id
};

// Built on the first call only, so desktop files installed or removed later are not seen. emplace
// keeps the first app met for a key, so when two apps share a window class or an executable, the
// one earlier in installed_apps() wins. Empty classes, executables and names are left out, so an
// empty key never matches.
const DesktopIndex& desktop_index() {
  static const DesktopIndex kIndex = [] {
    DesktopIndex out;
    for (const auto& app : installed_apps()) {
      if (!app.window_class.empty()) out.by_window_class.emplace(app.window_class, app.id);
      if (!app.executable.empty()) out.by_executable.emplace(app.executable, app.id);
      if (!app.name.empty()) out.names.emplace(app.id, app.name);
    }
    return out;
  }();
  return kIndex;
}

// Gives none when the key is absent; otherwise the mapped id or name.
std::optional<std::string> lookup(const std::map<std::string, std::string>& map, const std::string& key) {
  auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

class ProcSource final : public IdentitySource {
 public:
  // The target of /proc/<pid>/exe; none when the link cannot be read, as when the process has
  // ended.
  std::optional<fs::path> executable(std::int32_t pid) override {
    std::error_code ec;
    auto link = fs::read_symlink(proc_file(pid, "exe"), ec);
    if (ec) return std::nullopt;
    return link;
  }
  std::optional<std::string> environment(std::int32_t pid) override { return text_of(proc_file(pid, "environ")); }
  // comm ends with a newline, so trailing newlines and carriage returns are stripped before it is
  // returned.
  std::optional<std::string> command_name(std::int32_t pid) override {
    auto comm = text_of(proc_file(pid, "comm"));
    if (!comm) return std::nullopt;
    while (!comm->empty() && (comm->back() == '\n' || comm->back() == '\r')) comm->pop_back();
    return comm;
  }
  // Every file text asked for goes through read_info_plist, which also applies its size and
  // file-type bounds.
  std::optional<std::string> file_text(const fs::path& file) override { return read_info_plist(file); }
  std::optional<std::string> desktop_id_for_class(const std::string& window_class) override {
    return lookup(desktop_index().by_window_class, window_class);
  }
  std::optional<std::string> desktop_id_for_executable(const std::string& file_name) override {
    return lookup(desktop_index().by_executable, file_name);
  }
  std::optional<std::string> desktop_name(const std::string& id) override { return lookup(desktop_index().names, id); }
};

}  // namespace

// A ProcSource holds no state of its own; its desktop lookups use the one index shared by the
// whole process.
AppIdentity identify_process(std::int32_t pid, const std::optional<std::string>& window_class, Detail detail) {
  ProcSource source;
  return identify(pid, window_class, source, detail);
}

}  // namespace pelorin::apps
