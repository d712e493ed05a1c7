// Our application bundles as the build lays them out: a program at
// <X>.app/Contents/MacOS/<exe>, named by <X>.app/Contents/Info.plist. The one
// reader for everything that asks whether a program runs from a bundle and
// what its Info.plist says: the identity every helper gives, the shell's
// placement and its move into the applications folder (which take a looser
// layout, bundle_above), and whether the shell has notifications.
//
// An Info.plist is read only as a regular file of at most kMaxInfoPlistBytes
// (never waiting on a FIFO) and parsed as XML (libxml2, no network): only the
// keys of the top dictionary count, and a document that declares or refers
// to an entity (other than the five predefined ones) is not a property list.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pelorin::apps {

// Far above any real Info.plist (a few KiB).
inline constexpr std::size_t kMaxInfoPlistBytes = 1 << 20;
// Far above any real identifier (a reverse-DNS name), as long as a file name.
inline constexpr std::size_t kMaxIdentifierBytes = 255;

// What an Info.plist says. Each is none when its key is missing, its value is
// not a <string> or is empty; the caller picks its own default.
struct BundleInfo {
  // CFBundleIdentifier, cut to kMaxIdentifierBytes (at a code point).
  std::optional<std::string> identifier;
  std::optional<std::string> name;  // CFBundleName, capped (capped_name)
  // CFBundleExecutable without trailing newlines; none unless a plain file
  // name (no "/", not "." or "..", at most NAME_MAX bytes).
  std::optional<std::string> executable;
  bool operator==(const BundleInfo&) const = default;
};

// The <X>.app folder of `executable` when it lies exactly in
// <X>.app/Contents/MacOS (".app" in lower case, X not empty); else none.
std::optional<std::filesystem::path> bundle_folder(const std::filesystem::path& executable);

// The folder three levels above `executable` when its extension is ".app"
// (lower case, X not empty), whatever the two folders between are named;
// else none. The shell's rule for the bundle it runs from (its placement and
// its move into the applications folder); the helpers' identity and the
// shell's notifications take bundle_folder's exact layout.
std::optional<std::filesystem::path> bundle_above(const std::filesystem::path& executable);

// {bundle}/Contents/Info.plist.
std::filesystem::path info_plist_path(const std::filesystem::path& bundle);

// The text of the Info.plist at `file`; none unless it is a regular file of
// at most kMaxInfoPlistBytes.
std::optional<std::string> read_info_plist(const std::filesystem::path& file);

// The keys of an Info.plist's text; all none when it is not a property list.
BundleInfo parse_info_plist(std::string_view text);

// The keys of the Info.plist of the bundle folder `bundle`; all none when it
// cannot be read.
BundleInfo read_bundle_info(const std::filesystem::path& bundle);

}  // namespace pelorin::apps
