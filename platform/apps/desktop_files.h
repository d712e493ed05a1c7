// The installed applications' desktop files, found where GIO finds them: the
// "applications" folder of the user's data folder, then of each system data
// folder; a file's id is its path below that folder with '/' as '-', and the
// first file found for an id is the one that counts (a later one of the same
// id is hidden by it, as is every one behind a file marked Hidden).
// They are read here rather than through GIO's index, which opens every file
// it finds and waits for good on a FIFO: only regular files of at most
// kMaxDesktopFileBytes are read; any other file of an id is an application
// that is not installed.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace pelorin::apps {

// Far above any real desktop file (translations included: tens of KiB).
inline constexpr std::size_t kMaxDesktopFileBytes = 1 << 20;

struct InstalledApp {
  std::string id;            // "org.example.Editor" for .../org.example.Editor.desktop
  std::string name;          // its (localized) Name, capped as every name (capped_name)
  std::string window_class;  // its StartupWMClass, "" when none
  std::string executable;    // the file name of its command, "" when none
  bool operator==(const InstalledApp&) const = default;
};

// The applications of the desktop files in `folders` (earlier folders first),
// sorted by id. Links to files are followed, links to folders are not.
std::vector<InstalledApp> read_installed_apps(const std::vector<std::filesystem::path>& folders);

// The "applications" folders of the user's and the system's data folders, in that order.
std::vector<std::filesystem::path> application_folders();

// read_installed_apps(application_folders()), read once per process: a
// program sees the applications installed when it first asked.
const std::vector<InstalledApp>& installed_apps();

}  // namespace pelorin::apps
