/*
 * Walks the NUL-separated environment one entry at a time, stops at the first entry that starts
 * with GIO_LAUNCHED_DESKTOP_FILE=, and returns the file name of the path it holds, minus a
 * trailing .desktop.
 */
#include "platform/apps/desktop_id.h"

#include <filesystem>

namespace pelorin::apps {
namespace {

constexpr std::string_view kLaunchedVariable = "GIO_LAUNCHED_DESKTOP_FILE=";
constexpr std::string_view kDesktopSuffix = ".desktop";

}  // namespace

std::optional<std::string> launched_desktop_id(std::string_view environ) {
  for (std::size_t i = 0; i < environ.size();) {
    std::size_t end = environ.find('\0', i);
    std::string_view entry = environ.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    if (entry.starts_with(kLaunchedVariable)) {
      std::string id = std::filesystem::path(entry.substr(kLaunchedVariable.size())).filename().string();
      if (id.ends_with(kDesktopSuffix)) id.resize(id.size() - kDesktopSuffix.size());
      // A value such as "/a/" (no file name) or "/a/.desktop" leaves an empty id, which gives
      // none; later entries are not looked at.
      if (id.empty()) return std::nullopt;
      return id;
    }
    if (end == std::string_view::npos) break;
    i = end + 1;
  }
  return std::nullopt;
}

}  // namespace pelorin::apps
