#include "platform/apps/app_identity.h"

#include "common/unicode_text.h"
#include "platform/apps/desktop_id.h"

namespace pelorin::apps {
namespace fs = std::filesystem;
namespace {

std::string unescape_xml(std::string_view s) {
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

// The <X>.app folder around `executable`, when it lies in <X>.app/Contents/MacOS.
std::optional<fs::path> bundle_folder(const fs::path& executable) {
  fs::path macos = executable.parent_path();
  fs::path contents = macos.parent_path();
  fs::path folder = contents.parent_path();
  if (macos.filename() != "MacOS" || contents.filename() != "Contents" || folder.extension() != ".app") {
    return std::nullopt;
  }
  return folder;
}

std::optional<std::string> desktop_id_of(std::int32_t pid, const std::optional<std::string>& window_class,
                                         const std::optional<fs::path>& executable, IdentitySource& source) {
  if (auto env = source.environment(pid)) {
    if (auto id = launched_desktop_id(*env)) return id;
  }
  if (window_class) {
    if (auto id = source.desktop_id_for_class(*window_class)) return id;
  }
  if (executable) return source.desktop_id_for_executable(executable->filename().string());
  return std::nullopt;
}

}  // namespace

std::string capped_name(std::string_view name) { return unicode::first_characters(name, kMaxNameCharacters); }

std::optional<std::string> plist_string(std::string_view plist, std::string_view key) {
  std::string key_element = "<key>" + std::string(key) + "</key>";
  auto at = plist.find(key_element);
  if (at == std::string_view::npos) return std::nullopt;
  auto rest = plist.substr(at + key_element.size());
  auto first = rest.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || !rest.substr(first).starts_with("<string>")) return std::nullopt;
  rest = rest.substr(first + 8);
  auto close = rest.find("</string>");
  if (close == std::string_view::npos || close == 0) return std::nullopt;
  return unescape_xml(rest.substr(0, close));
}

AppIdentity identify(std::int32_t pid, const std::optional<std::string>& window_class, IdentitySource& source,
                     Detail detail) {
  AppIdentity app;
  app.pid = pid;
  auto executable = source.executable(pid);
  if (executable) {
    app.executable = executable->string();
    app.path = app.executable;
    if (auto folder = bundle_folder(*executable)) {
      app.path = folder->string();
      auto plist = source.file_text(*folder / "Contents/Info.plist");
      if (plist) app.bundle = plist_string(*plist, "CFBundleIdentifier");
      auto name = plist ? plist_string(*plist, "CFBundleName") : std::nullopt;
      app.name = capped_name(name.value_or(folder->stem().string()));
      return app;
    }
  }
  if (auto id = desktop_id_of(pid, window_class, executable, source)) {
    app.bundle = id;
    if (detail == Detail::full) {
      if (auto name = source.desktop_name(*id)) app.name = capped_name(*name);
    }
  }
  if (app.name.empty()) {
    if (executable) {
      app.name = executable->filename().string();
    } else if (auto comm = source.command_name(pid)) {
      app.name = *comm;
    }
  }
  return app;
}

}  // namespace pelorin::apps
