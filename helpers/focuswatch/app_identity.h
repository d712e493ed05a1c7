// Who a process is, read from /proc and desktop files:
// - a program inside one of our bundles (<X>.app/Contents/MacOS/<exe>) is
//   named by its bundle's Info.plist (CFBundleIdentifier, CFBundleName) and
//   its path is the bundle's folder;
// - otherwise its identifier is the id of its desktop file: the one it was
//   launched from (GIO_LAUNCHED_DESKTOP_FILE), else the installed one whose
//   StartupWMClass is its window class, else one whose command is its
//   executable; the name is the desktop file's (localized) name;
// - otherwise it has no identifier and is named after its executable.
// The path is the executable's when it is not a bundle's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "helpers/focuswatch/app_info.h"

namespace pelorin::focuswatch {

struct BundleIdentity {
  std::string folder;                     // the <X>.app folder
  std::optional<std::string> identifier;  // CFBundleIdentifier
  std::optional<std::string> name;        // CFBundleName
};

// The bundle around `executable`, when it lies in <X>.app/Contents/MacOS.
std::optional<BundleIdentity> bundleOfExecutable(const std::filesystem::path& executable);

// The string value of `key` in an Info.plist's text; none when absent or empty.
std::optional<std::string> plistString(std::string_view plist, std::string_view key);

// The process's identity; `windowClass` (the class of one of its windows)
// helps find its desktop file. Never called with pid < 1.
AppInfo identifyProcess(std::int32_t pid, const std::optional<std::string>& windowClass);

}  // namespace pelorin::focuswatch
