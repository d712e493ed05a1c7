// Where the running app lies and whether it should offer to move itself:
// the bundle's location, the kind of place (disk image, Downloads or
// Desktop), the folder a copy would go to, and the read-only disk image it
// was started from. Every function here may run on any thread; the ones
// that ask the system (tools, the file system) block.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace pelorin::desktop {

namespace fs = std::filesystem;

// The folders the decisions compare against.
struct PlacementPlaces {
  fs::path home;       // home_dir()
  fs::path downloads;  // the user's Downloads folder
  fs::path desktop;    // the user's Desktop folder
  fs::path volumes;    // where disk images are mounted
};

// The places in effect: $HOME (or "/"), the XDG user folders (home/Downloads
// and home/Desktop when none are configured) and the volumes root.
PlacementPlaces current_placement_places();

// $HOME (an empty value included), or "/" when it is unset.
fs::path home_dir();

// True when `path` equals `folder` or lies below it, compared component by component.
bool path_within(const fs::path& path, const fs::path& folder);

// The bundle this process runs from (apps::bundle_above its executable), or none.
std::optional<fs::path> bundle_path();

// The system applications folder when this process may create a file in it
// (probed with an exclusive ".pelorin-write-test-{pid}"), else home/Applications.
fs::path applications_target_in(const fs::path& applications, const fs::path& home, pid_t pid);
fs::path applications_target();

// "dmg" (below the volumes root), "translocated", "downloads" (the Downloads
// or Desktop folder, at any depth), or none.
std::optional<std::string> placement_kind(const fs::path& bundle, const PlacementPlaces& places);

// Mount points of read-only loop devices in `findmnt --json --list` output;
// empty for anything that does not parse.
std::vector<fs::path> read_only_image_mounts(std::string_view findmnt_json);

// True when `path` is the mount point of a read-only disk image (findmnt).
bool mounted_images(const fs::path& path);

// The operations the placement decisions and the move reach the system through.
struct PlacementEnv {
  fs::path home;
  // Copies a bundle; an error text on failure.
  std::function<std::optional<std::string>(const fs::path& source, const fs::path& destination)> copy_bundle;
  std::function<bool(const fs::path& path, const std::string& name)> move_to_trash;
  // Where a translocated bundle came from; never known on this system.
  std::function<std::optional<fs::path>(const fs::path& bundle)> original_bundle_path;
  std::function<bool(const fs::path& path)> strip_quarantine;
  std::function<bool(const fs::path& path)> mounted_images;
};

// The record with the home folder and the standard operations.
PlacementEnv standard_placement_env();

// The source of a translocated bundle, or none.
std::optional<fs::path> resolve_translocated(const fs::path& bundle, const PlacementPlaces& places,
                                             const PlacementEnv& env);

// {volumes}/{name} when the bundle (or its translocation source) lies there and
// that folder is the mount point of a read-only disk image; else none.
std::optional<fs::path> volume_of(const fs::path& bundle, const std::optional<fs::path>& source,
                                  const fs::path& volumes, const PlacementEnv& env);

// What the placement page is told.
struct PlacementFacts {
  std::optional<std::string> kind;  // placement_kind of the bundle
  std::optional<fs::path> volume;   // volume_of
  fs::path target;                  // applications_target
  bool exists = false;              // something at target/{bundle file name}
  bool running = false;             // the server answers
  std::vector<fs::path> queued;     // files waiting to be opened
};

// The placement info reply: {"kind": null} without a bundle, else the five members.
nlohmann::json placement_info_reply(const std::optional<PlacementFacts>& facts);

// True unless one of `files` lies within `volume`; false without a volume.
bool volume_can_eject(const std::optional<fs::path>& volume, const std::vector<fs::path>& files);

}  // namespace pelorin::desktop
