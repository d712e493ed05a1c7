// Putting a copy of the app bundle into a folder: the copy itself ("cp -a",
// the quarantine attribute removed), checks that it is complete, and the
// procedure that puts it in place (fresh install, update by an atomic
// exchange, or by moving the old copy aside) and retires the old one.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "desktop/placement/placement.h"

namespace pelorin::desktop {

// The extended attribute that marks a downloaded copy.
inline constexpr const char* kQuarantineAttribute = "user.quarantine";

// Copies `source` to `destination` with "cp -a"; the error text when it cannot
// be started or fails (its standard error, trimmed, possibly empty). On success
// the quarantine attribute is removed from the copy.
std::optional<std::string> copy_bundle(const fs::path& source, const fs::path& destination);

// Removes the quarantine attribute below `path`; true when `path` is a folder
// whose attribute is then gone.
bool strip_quarantine(const fs::path& path);

// Equal paths, directly or once links are resolved.
bool same_location(const fs::path& a, const fs::path& b);

// The file name without its extension, or "Pelorin".
std::string bundle_app_name(const fs::path& path);

// Entries of `folder` whose names begin with ".{file}.{tag}-".
std::vector<fs::path> scan_dir_matches(const fs::path& folder, const std::string& file, const std::string& tag);

// The two renames the copy procedure uses; tests make them fail.
struct CopyRenames {
  std::function<std::error_code(const fs::path& from, const fs::path& to)> rename;
  std::function<std::error_code(const fs::path& a, const fs::path& b)> exchange;  // both stay, swapped
};
CopyRenames real_copy_renames();

struct CopyClock {
  pid_t pid = 0;
  std::int64_t nanos = 0;  // sub-second part of now
};

// Puts a copy of `bundle` at `copy`; none on success, else the reason.
std::optional<std::string> install_copy(const fs::path& bundle, const fs::path& copy,
                                        const std::optional<fs::path>& source, const PlacementEnv& env,
                                        const CopyRenames& renames, const CopyClock& clock);

// The copy's executable: {copy}/Contents/MacOS/{CFBundleExecutable of its
// Info.plist (apps::read_bundle_info), else "pelorin"}.
fs::path copy_executable(const fs::path& copy);

}  // namespace pelorin::desktop
