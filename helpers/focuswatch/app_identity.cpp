/*
 * Works out which application a process is from /proc, a bundle's Info.plist and installed desktop
 * files. identifyProcess reads the /proc/<pid>/exe link first. An executable inside an .app folder
 * is named from that folder's Info.plist and returns early. Otherwise the identifier is the first
 * desktop id found, in this order: the process's launch environment, then the installed files by
 * StartupWMClass, then by command file name. The name comes from that desktop file, else the
 * executable's file name, else /proc/<pid>/comm. The installed-file index is built once, on the
 * first lookup that reaches it, and is shared by all later calls.
 */
#include "helpers/focuswatch/app_identity.h"

#include <gio/gdesktopappinfo.h>

#include <map>
#include <memory>
#include <mutex>

#include "common/files.h"
#include "helpers/common/desktop_id.h"

namespace pelorin::focuswatch {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kDesktopSuffix = ".desktop";

// Single pass over the five predefined entities; anything else, such as "&#38;", is copied byte by
// byte. A replaced entity is skipped whole, so "&amp;lt;" becomes "&lt;" and not "<".
std::string unescapeXml(std::string_view s) {
  static const std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    bool replaced = false;
    for (auto [entity, c] : kEntities) {
      if (s.substr(i).starts_with(entity)) {
        out.push_back(c);
        i += entity.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out.push_back(s[i++]);
  }
  return out;
}

// "firefox.desktop" becomes "firefox"; a name without the suffix comes back unchanged.
std::string withoutDesktopSuffix(std::string name) {
  if (name.ends_with(kDesktopSuffix)) name.resize(name.size() - kDesktopSuffix.size());
  return name;
}

// The installed desktop files by window class and by command, read once.
struct DesktopIndex {
  std::map<std::string, std::string> byWindowClass;
  std::map<std::string, std::string> byExecutable;  // file name of the command
};

const DesktopIndex& desktopIndex() {
  // Static local initialisation runs once and is thread-safe in C++, so desktop files installed
  // after the first lookup are never indexed.
  static const DesktopIndex index = [] {
    DesktopIndex out;
    GList* all = g_app_info_get_all();
    for (GList* l = all; l; l = l->next) {
      auto* info = G_DESKTOP_APP_INFO(l->data);
      const char* id = g_app_info_get_id(G_APP_INFO(info));
      if (!id) continue;
      std::string desktopId = withoutDesktopSuffix(id);
      // emplace keeps an existing key, so when two desktop files share a window class or command
      // name, the one earlier in g_app_info_get_all's list wins.
      if (const char* cls = g_desktop_app_info_get_startup_wm_class(info)) out.byWindowClass.emplace(cls, desktopId);
      if (const char* exe = g_app_info_get_executable(G_APP_INFO(info))) {
        out.byExecutable.emplace(fs::path(exe).filename().string(), desktopId);
      }
    }
    // Runs after every needed string has been copied into the maps; it releases the list and its
    // reference on each entry.
    g_list_free_full(all, g_object_unref);
    return out;
  }();
  return index;
}

// The localized name in the desktop file with id `id`; none when it is not installed.
std::optional<std::string> desktopName(const std::string& id) {
  // The deleter releases the info on every return path; a null pointer means no desktop file has
  // that id.
  std::unique_ptr<GDesktopAppInfo, decltype(&g_object_unref)> info(
      g_desktop_app_info_new((id + std::string(kDesktopSuffix)).c_str()), &g_object_unref);
  if (!info) return std::nullopt;
  const char* name = g_app_info_get_name(G_APP_INFO(info.get()));
  if (!name) return std::nullopt;
  return std::string(name);
}

std::optional<std::string> desktopIdOf(std::int32_t pid, const std::optional<std::string>& windowClass,
                                       const std::optional<fs::path>& executable) {
  // An unreadable environ, for example of a process that has ended, falls through to the index
  // lookups.
  if (auto env = files::read_all("/proc/" + std::to_string(pid) + "/environ")) {
    if (auto id = helpers::launched_desktop_id(*env)) return id;
  }
  const DesktopIndex& index = desktopIndex();
  if (windowClass) {
    if (auto it = index.byWindowClass.find(*windowClass); it != index.byWindowClass.end()) return it->second;
  }
  if (executable) {
    // Only the file name is compared, so "/opt/a/bin/foo" and "/usr/bin/foo" both match a desktop
    // file whose command is named "foo".
    if (auto it = index.byExecutable.find(executable->filename().string()); it != index.byExecutable.end()) {
      return it->second;
    }
  }
  return std::nullopt;
}

// comm text ends with a newline, which would otherwise end up in the name.
std::string trimmedLine(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace

std::optional<std::string> plistString(std::string_view plist, std::string_view key) {
  std::string keyElement = "<key>" + std::string(key) + "</key>";
  // Only the first occurrence of the key element counts.
  auto at = plist.find(keyElement);
  if (at == std::string_view::npos) return std::nullopt;
  auto rest = plist.substr(at + keyElement.size());
  auto first = rest.find_first_not_of(" \t\r\n");
  // The value must be the next element after whitespace: "<key>K</key><true/><string>v</string>"
  // gives none.
  if (first == std::string_view::npos || !rest.substr(first).starts_with("<string>")) return std::nullopt;
  // 8 is the length of "<string>".
  rest = rest.substr(first + 8);
  auto close = rest.find("</string>");
  // An empty value gives none, as does a missing close tag.
  if (close == std::string_view::npos || close == 0) return std::nullopt;
  return unescapeXml(rest.substr(0, close));
}

std::optional<BundleIdentity> bundleOfExecutable(const fs::path& executable) {
  // For "/x/Foo.app/Contents/MacOS/foo" these are ".../MacOS", ".../Contents" and "/x/Foo.app";
  // only the path's shape is checked here.
  fs::path macos = executable.parent_path();
  fs::path contents = macos.parent_path();
  fs::path folder = contents.parent_path();
  if (macos.filename() != "MacOS" || contents.filename() != "Contents" || folder.extension() != ".app") {
    return std::nullopt;
  }
  BundleIdentity out{folder.string(), std::nullopt, std::nullopt};
  // A bundle with no readable Info.plist is still a bundle, with no identifier or name.
  if (auto plist = files::read_all(contents / "Info.plist")) {
    out.identifier = plistString(*plist, "CFBundleIdentifier");
    out.name = plistString(*plist, "CFBundleName");
  }
  return out;
}

AppInfo identifyProcess(std::int32_t pid, const std::optional<std::string>& windowClass) {
  AppInfo app;
  app.pid = pid;
  std::error_code ec;
  std::optional<fs::path> executable;
  // The error_code overload keeps an ended process or a denied link from throwing; the executable
  // then stays empty.
  if (auto link = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec); !ec) executable = link;

  if (executable) {
    if (auto bundle = bundleOfExecutable(*executable)) {
      app.bundle = bundle->identifier;
      // Without CFBundleName the folder's stem is used: "/x/Foo (1).app" gives "Foo (1)".
      app.name = bundle->name.value_or(fs::path(bundle->folder).stem().string());
      app.path = bundle->folder;
      return app;
    }
    app.path = executable->string();
  }
  if (auto id = desktopIdOf(pid, windowClass, executable)) {
    app.bundle = id;
    // The identifier is kept even when the desktop file gives no name.
    if (auto name = desktopName(*id)) app.name = *name;
  }
  if (app.name.empty()) {
    if (executable) {
      app.name = executable->filename().string();
    } else if (auto comm = files::read_all("/proc/" + std::to_string(pid) + "/comm")) {
      app.name = trimmedLine(*comm);
    }
  }
  return app;
}

}  // namespace pelorin::focuswatch
