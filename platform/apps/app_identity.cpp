/*
 * Resolves a process into an AppIdentity, reading only through IdentitySource. A bundle executable
 * returns early with its Info.plist data, so no desktop-file lookup runs for it. Otherwise
 * `desktop_id_of` tries the launch environment, then the window class, then the executable's file
 * name, and stops at the first hit.
 */
#include "platform/apps/app_identity.h"

#include "common/unicode_text.h"
#include "platform/apps/bundle.h"
#include "platform/apps/desktop_id.h"

namespace pelorin::apps {
namespace fs = std::filesystem;
namespace {

std::optional<std::string> desktop_id_of(std::int32_t pid, const std::optional<std::string>& window_class,
                                         const std::optional<fs::path>& executable, IdentitySource& source) {
  if (auto env = source.environment(pid)) {
    if (auto id = launched_desktop_id(*env)) return id;
  }
  if (window_class) {
    if (auto id = source.desktop_id_for_class(*window_class)) return id;
  }
  // Only the executable's file name is looked up, e.g. "fixture" for /usr/lib/x/fixture.
  if (executable) return source.desktop_id_for_executable(executable->filename().string());
  return std::nullopt;
}

}  // namespace

std::string capped_name(std::string_view name) { return unicode::first_characters(name, kMaxNameCharacters); }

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
      auto plist = source.file_text(info_plist_path(*folder));
      BundleInfo info = plist ? parse_info_plist(*plist) : BundleInfo{};
      app.bundle = info.identifier;
      // Without a CFBundleName the folder's stem is used: /opt/Bare.app gives "Bare".
      app.name = info.name ? *info.name : capped_name(folder->stem().string());
      return app;
    }
  }
  if (auto id = desktop_id_of(pid, window_class, executable, source)) {
    app.bundle = id;
    // With Detail::identifier `desktop_name` is never called, and the name falls through to the
    // fallbacks below.
    if (detail == Detail::full) {
      if (auto name = source.desktop_name(*id)) app.name = capped_name(*name);
    }
  }
  // The fallback is the executable's file name, else the process's command name; with neither, the
  // name stays "".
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
