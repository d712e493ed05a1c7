/*
 * Answers where the running bundle lies and what a move would do. It finds the home, Downloads,
 * Desktop and volumes folders. It classifies the bundle's path as "dmg", "translocated" or
 * "downloads", and picks a writable applications folder. It recognises read-only loop-device
 * mounts by parsing findmnt's JSON. Every containment test goes through path_within, which
 * compares whole components, so sibling names sharing a prefix never match. standard_placement_env
 * gathers the system operations into a PlacementEnv, and placement_info_reply turns PlacementFacts
 * into the JSON for the page.
 */
#include "desktop/placement/placement.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cstdlib>

#include "common/json.h"
#include "common/utf8.h"
#include "desktop/placement/bundle_copy.h"
#include "desktop/placement/trash.h"
#include "desktop/system_paths.h"
#include "desktop/placement/tool_run.h"
#include "platform/apps/bundle.h"

namespace pelorin::desktop {

namespace {

// A configured path wins. Otherwise GLib's folder is used unless it is null, empty or the home
// folder itself, and then home/fallback.
fs::path user_folder(const fs::path& configured, GUserDirectory which, const fs::path& home, const char* fallback) {
  if (!configured.empty()) return configured;
  const char* dir = g_get_user_special_dir(which);
  // GLib answers the home folder itself when a folder is switched off.
  if (dir && *dir && fs::path(dir) != fs::path(g_get_home_dir())) return dir;
  return home / fallback;
}

// Compares whole comma-separated entries: "ro" matches "nodev,ro" but not "errors=remount-ro";
// after the last comma substr with npos takes the rest.
bool has_option(std::string_view options, std::string_view wanted) {
  while (!options.empty()) {
    auto comma = options.find(',');
    if (options.substr(0, comma) == wanted) return true;
    if (comma == std::string_view::npos) break;
    options.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

fs::path home_dir() {
  const char* home = std::getenv("HOME");
  // An unset HOME gives "/", while a set but empty HOME gives an empty path.
  return home ? fs::path(home) : fs::path("/");
}

PlacementPlaces current_placement_places() {
  const SystemPaths& paths = system_paths();
  PlacementPlaces places;
  places.home = home_dir();
  places.downloads = user_folder(paths.downloads, G_USER_DIRECTORY_DOWNLOAD, places.home, "Downloads");
  places.desktop = user_folder(paths.desktop, G_USER_DIRECTORY_DESKTOP, places.home, "Desktop");
  places.volumes = paths.volumes;
  return places;
}

// Each component of folder must equal the next one of path, and path may go on further. E.g.
// "/a/b/c" within "/a/b/" holds because the trailing empty component is skipped, while "/a/bc"
// against "/a/b" fails at "bc". Any absolute path lies within "/".
bool path_within(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f) {
    if (f->empty()) continue;  // a trailing "/" adds an empty last component
    if (p == path.end() || *p != *f) return false;
    ++p;
  }
  return true;
}

std::optional<fs::path> bundle_path() {
  auto exe = own_executable_path();
  if (!exe) return std::nullopt;
  return apps::bundle_above(*exe);
}

fs::path applications_target_in(const fs::path& applications, const fs::path& home, pid_t pid) {
  fs::path probe = applications / (".pelorin-write-test-" + std::to_string(pid));
  // O_EXCL fails when the name already exists, even for a leftover probe, and that sends the
  // target to home/Applications.
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  // Any failure, such as a missing folder or no write permission, falls back to home/Applications
  // without creating it.
  if (fd < 0) return home / "Applications";
  ::close(fd);
  ::unlink(probe.c_str());
  return applications;
}

fs::path applications_target() { return applications_target_in(system_paths().applications, home_dir(), getpid()); }

std::optional<std::string> placement_kind(const fs::path& bundle, const PlacementPlaces& places) {
  std::string s = utf8::decode_lossy(bundle.string());
  std::string volumes = places.volumes.string();
  // The added slash keeps "/VolumesX/..." and a bare "/Volumes" out, while "/Volumes/" itself
  // matches.
  if (!volumes.ends_with('/')) volumes += '/';
  // Checked in order, so a bundle under the volumes root is "dmg" even if its path also contains
  // AppTranslocation.
  if (s.starts_with(volumes)) return "dmg";
  if (s.find("/AppTranslocation/") != std::string::npos) return "translocated";
  if (path_within(bundle, places.downloads) || path_within(bundle, places.desktop)) return "downloads";
  return std::nullopt;
}

std::vector<fs::path> read_only_image_mounts(std::string_view findmnt_json) {
  std::vector<fs::path> mounts;
  auto doc = json::parse(findmnt_json);
  if (!doc) return mounts;
  const json::Json* list = json::member(*doc, "filesystems");
  if (!list || !list->is_array()) return mounts;
  for (const auto& entry : *list) {
    auto source = json::get_string(entry, "source");
    auto options = json::get_string(entry, "options");
    auto target = json::get_string(entry, "target");
    if (!source || !options || !target) continue;
    // Only read-only loop devices count as images; entries missing any of the three fields are
    // skipped.
    if (!source->starts_with("/dev/loop") || !has_option(*options, "ro")) continue;
    mounts.emplace_back(*target);
  }
  return mounts;
}

bool mounted_images(const fs::path& path) {
  const fs::path& findmnt = system_paths().findmnt;
  auto result = run_tool(findmnt, {findmnt.string(), "--json", "--list", "--output", "TARGET,SOURCE,OPTIONS"});
  // A tool that cannot start or exits non-zero means no image.
  if (!result || !result->succeeded()) return false;
  for (const auto& mount : read_only_image_mounts(result->out)) {
    // Containment both ways means equal paths, so only the mount point itself matches, with or
    // without a trailing slash, and never a path inside it.
    if (path_within(path, mount) && path_within(mount, path)) return true;
  }
  return false;
}

PlacementEnv standard_placement_env() {
  PlacementEnv env;
  env.home = home_dir();
  env.copy_bundle = copy_bundle;
  env.move_to_trash = move_to_trash;
  // Always none here, so live runs never resolve a translocation source.
  env.original_bundle_path = [](const fs::path&) -> std::optional<fs::path> { return std::nullopt; };
  env.strip_quarantine = strip_quarantine;
  env.mounted_images = mounted_images;
  return env;
}

std::optional<fs::path> resolve_translocated(const fs::path& bundle, const PlacementPlaces& places,
                                             const PlacementEnv& env) {
  if (placement_kind(bundle, places) != "translocated") return std::nullopt;
  return env.original_bundle_path(bundle);
}

std::optional<fs::path> volume_of(const fs::path& bundle, const std::optional<fs::path>& source,
                                  const fs::path& volumes, const PlacementEnv& env) {
  // A known translocation source decides the volume, because the translocated bundle itself lies
  // outside the volumes root.
  const fs::path& p = source ? *source : bundle;
  if (!path_within(p, volumes)) return std::nullopt;
  fs::path relative = p.lexically_relative(volumes);
  // Keeps only {volumes}/{first component}. E.g. "/Volumes/Pelorin/Pelorin.app" gives relative
  // "Pelorin/Pelorin.app" and the candidate "/Volumes/Pelorin", while the root itself gives "."
  // and none.
  if (relative.empty() || relative.begin()->empty() || *relative.begin() == "." || *relative.begin() == "..") {
    return std::nullopt;
  }
  fs::path candidate = volumes / *relative.begin();
  if (!env.mounted_images(candidate)) return std::nullopt;
  return candidate;
}

bool volume_can_eject(const std::optional<fs::path>& volume, const std::vector<fs::path>& files) {
  if (!volume) return false;
  for (const auto& file : files) {
    // A single queued file on the volume is enough to keep it from being ejected.
    if (path_within(file, *volume)) return false;
  }
  return true;
}

nlohmann::json placement_info_reply(const std::optional<PlacementFacts>& facts) {
  if (!facts) return {{"kind", nullptr}};
  std::optional<std::string> kind = facts->kind;
  // A "dmg" place without a read-only image volume is reported as "drive", such as a bundle on an
  // ordinary disk under the volumes root.
  if (kind == "dmg" && !facts->volume) kind = "drive";
  // nlohmann's default object keeps keys sorted, so dump lists them alphabetically whatever order
  // they are written in here.
  return {{"ejects", volume_can_eject(facts->volume, facts->queued)},
          {"exists", facts->exists},
          {"kind", kind ? nlohmann::json(*kind) : nlohmann::json(nullptr)},
          {"running", facts->running},
          {"target", utf8::decode_lossy(facts->target.string())}};
}

}  // namespace pelorin::desktop
