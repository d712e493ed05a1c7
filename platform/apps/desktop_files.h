// The installed applications' desktop files, found where GIO finds them: the
// "applications" folder of the user's data folder, then of each system data
// folder, with the folders inside each (links to folders followed); a file's
// id is its path below that folder with '/' as '-'. The first folder whose
// file of an id loads is the one that counts for the id (a later one is hidden
// by it, as is every one behind a file marked Hidden); a file that does not
// load leaves its id to the next folder's file.
// They are read here rather than through GIO's index, which opens every file
// it finds and waits for good on a FIFO, and follows links to folders without
// end: only regular files of at most kMaxDesktopFileBytes are read, each
// folder is walked and each file read once (a file linked under many ids
// included), and one reading of them all is bounded (IndexLimits). Their keys
// are read with GLib's key-file parser alone: GIO's desktop application info,
// even made from a loaded key file, builds that index on first use.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace pelorin::apps {

// Far above any real desktop file (translations included: tens of KiB).
inline constexpr std::size_t kMaxDesktopFileBytes = 1 << 20;

// The longest id, window class or executable file name kept: no real program
// comes near (a file name holds at most 255 bytes). A desktop file of a longer
// id is skipped, and a longer class or executable name is dropped, so that
// what is kept for each file stays small however many files there are.
inline constexpr std::size_t kMaxMatchBytes = 255;

// What one reading of the installed desktop files looks at in all: the
// entries it lists in the folders (every name, folders included) and the bytes
// of the files it reads. Far above a real system (hundreds of files and a few
// MiB); past either, the reading stops and keeps the applications found so
// far (the earlier folders' first).
struct IndexLimits {
  std::size_t entries = 20000;
  std::size_t bytes = 32 << 20;
};

struct InstalledApp {
  std::string id;            // "org.example.Editor" for .../org.example.Editor.desktop
  std::string name;          // its (localized) Name, capped as every name (capped_name)
  std::string window_class;  // its StartupWMClass, "" when none or longer than kMaxMatchBytes
  std::string executable;    // the file name of its command, "" when none or longer than kMaxMatchBytes
  bool operator==(const InstalledApp&) const = default;
};

// The applications of the desktop files in `folders` (earlier folders first),
// sorted by id. Links to files and to folders are followed; each folder is
// walked once for each of `folders`, so links in a loop end.
std::vector<InstalledApp> read_installed_apps(const std::vector<std::filesystem::path>& folders,
                                              IndexLimits limits = {});

// The "applications" folders of the user's and the system's data folders, in that order.
std::vector<std::filesystem::path> application_folders();

// read_installed_apps(application_folders()), read once per process: a
// program sees the applications installed when it first asked.
const std::vector<InstalledApp>& installed_apps();

}  // namespace pelorin::apps
