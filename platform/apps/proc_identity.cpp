// The real IdentitySource: the process from /proc, the installed desktop
// files through GIO (indexed once per process: a helper sees the programs
// installed when it started).
#include <gio/gdesktopappinfo.h>

#include <map>
#include <memory>

#include "common/files.h"
#include "platform/apps/app_identity.h"

namespace pelorin::apps {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kDesktopSuffix = ".desktop";

std::string without_desktop_suffix(std::string name) {
  if (name.ends_with(kDesktopSuffix)) name.resize(name.size() - kDesktopSuffix.size());
  return name;
}

std::string proc_file(std::int32_t pid, const char* name) { return "/proc/" + std::to_string(pid) + "/" + name; }

std::optional<std::string> text_of(const fs::path& file) {
  auto text = files::read_all(file);
  if (!text) return std::nullopt;
  return std::move(*text);
}

struct DesktopIndex {
  std::map<std::string, std::string> by_window_class;
  std::map<std::string, std::string> by_executable;  // file name of the command
};

const DesktopIndex& desktop_index() {
  static const DesktopIndex kIndex = [] {
    DesktopIndex out;
    GList* all = g_app_info_get_all();
    for (GList* l = all; l; l = l->next) {
      auto* info = G_DESKTOP_APP_INFO(l->data);
      const char* id = g_app_info_get_id(G_APP_INFO(info));
      if (!id) continue;
      std::string desktop_id = without_desktop_suffix(id);
      if (const char* cls = g_desktop_app_info_get_startup_wm_class(info)) out.by_window_class.emplace(cls, desktop_id);
      if (const char* exe = g_app_info_get_executable(G_APP_INFO(info))) {
        out.by_executable.emplace(fs::path(exe).filename().string(), desktop_id);
      }
    }
    g_list_free_full(all, g_object_unref);
    return out;
  }();
  return kIndex;
}

std::optional<std::string> lookup(const std::map<std::string, std::string>& map, const std::string& key) {
  auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

class ProcSource final : public IdentitySource {
 public:
  std::optional<fs::path> executable(std::int32_t pid) override {
    std::error_code ec;
    auto link = fs::read_symlink(proc_file(pid, "exe"), ec);
    if (ec) return std::nullopt;
    return link;
  }
  std::optional<std::string> environment(std::int32_t pid) override { return text_of(proc_file(pid, "environ")); }
  std::optional<std::string> command_name(std::int32_t pid) override {
    auto comm = text_of(proc_file(pid, "comm"));
    if (!comm) return std::nullopt;
    while (!comm->empty() && (comm->back() == '\n' || comm->back() == '\r')) comm->pop_back();
    return comm;
  }
  std::optional<std::string> file_text(const fs::path& file) override { return text_of(file); }
  std::optional<std::string> desktop_id_for_class(const std::string& window_class) override {
    return lookup(desktop_index().by_window_class, window_class);
  }
  std::optional<std::string> desktop_id_for_executable(const std::string& file_name) override {
    return lookup(desktop_index().by_executable, file_name);
  }
  std::optional<std::string> desktop_name(const std::string& id) override {
    std::unique_ptr<GDesktopAppInfo, decltype(&g_object_unref)> info(
        g_desktop_app_info_new((id + std::string(kDesktopSuffix)).c_str()), &g_object_unref);
    if (!info) return std::nullopt;
    const char* name = g_app_info_get_name(G_APP_INFO(info.get()));
    if (!name) return std::nullopt;
    return std::string(name);
  }
};

}  // namespace

AppIdentity identify_process(std::int32_t pid, const std::optional<std::string>& window_class, Detail detail) {
  ProcSource source;
  return identify(pid, window_class, source, detail);
}

}  // namespace pelorin::apps
