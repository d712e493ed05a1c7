/*
 * Carries out the move from start to finish. Calls are serialised, and the bundle and the target
 * folder are checked. The move is refused if a copy already at the target is running, unless that
 * existing copy is the one to open. Otherwise the copy is installed and the source is retired
 * according to its placement kind. The handover state then settles which queued files go along and
 * whether an image may be ejected, and the handover script is started with those facts.
 * real_move_context fills every MoveContext member from the live system, so the same function also
 * runs against test doubles.
 */
#include "desktop/placement/move_to_applications.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "common/files.h"
#include "common/utf8.h"
#include "desktop/server/portfinder.h"
#include "desktop/system_paths.h"

namespace pelorin::desktop {

namespace {

// Uses stat rather than lstat, so a symlink at the copy's path counts only when its target exists;
// a dangling link reads as absent.
bool exists_following(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::expected<fs::path, std::string> move_to_applications_with(const MoveContext& context, bool open_existing) {
  // A function-local static is shared by every call in the process, and it is held for the whole
  // body, so an install in progress cannot be interleaved with another.
  static std::mutex one_at_a_time;
  std::lock_guard lock(one_at_a_time);
  if (!context.bundle) return std::unexpected("Pelorin isn’t running from an app bundle");
  const fs::path& bundle = *context.bundle;
  const fs::path& target = context.target;
  if (auto ec = files::create_directories(target, 0777)) {
    return std::unexpected("Couldn’t create " + utf8::decode_lossy(target.string()) + ": " + ec.message());
  }
  fs::path copy = target / bundle.filename();
  // The server is asked only when something already sits at the copy's path; with open_existing
  // that running copy is the one to be opened, so nothing is refused.
  if (!open_existing && exists_following(copy) && context.server_is_up()) {
    return std::unexpected(
        "Pelorin is already open from Applications. Quit it there first (Pelorin menu → Quit), then try again.");
  }
  const PlacementEnv& env = context.env;
  std::optional<std::string> kind = placement_kind(bundle, context.places);
  // Set only for a translocated bundle whose original the env can report; otherwise empty.
  std::optional<fs::path> source = resolve_translocated(bundle, context.places, env);
  if (!open_existing) {
    if (auto reason = install_copy(bundle, copy, source, env, context.renames, context.clock)) {
      return std::unexpected("Couldn’t copy Pelorin to " + utf8::decode_lossy(target.string()) + ": " + *reason);
    }
    // The source is trashed only after a successful copy. A Downloads or Desktop bundle is trashed
    // itself. A translocated one is trashed at its original, and only when that original lies
    // under home and is not the new copy. Image bundles are never trashed here.
    if (kind == "downloads") {
      env.move_to_trash(bundle, bundle_app_name(bundle));
    } else if (kind == "translocated" && source && path_within(*source, context.places.home) &&
               !same_location(*source, copy)) {
      env.move_to_trash(*source, bundle_app_name(*source));
    }
  }
  // The volume follows the translocation source when known; take_and_place uses it with the queued
  // files to decide eject, and returns the files the new copy should open.
  std::optional<fs::path> volume = volume_of(bundle, source, context.places.volumes, env);
  std::optional<fs::path> eject;
  std::vector<fs::path> files = context.handover.state->take_and_place(copy, volume, eject);

  const std::optional<fs::path>& marker = context.handover.marker;
  // Fixed positions: pid, the copy's executable, eject path, marker, then each queued file; a
  // missing eject or marker becomes an empty string so later positions do not shift.
  std::vector<std::string> args = {std::to_string(context.handover.pid), copy_executable(copy).string(),
                                   eject ? eject->string() : "", marker ? marker->string() : ""};
  for (const auto& f : files) args.push_back(f.string());
  context.handover.start_script(handover_script(system_paths().umount), args);
  return copy;
}

MoveContext real_move_context() {
  MoveContext context;
  context.bundle = bundle_path();
  context.target = applications_target();
  context.places = current_placement_places();
  context.env = standard_placement_env();
  context.renames = real_copy_renames();
  auto since = std::chrono::system_clock::now().time_since_epoch();
  context.clock.pid = ::getpid();
  // Keeps only the sub-second part, 0 to 999999999, and gives 0 for a clock before the epoch; e.g.
  // 1700000000.123456789 s since the epoch yields 123456789.
  context.clock.nanos = since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() % 1000000000;
  // A lambda so the check runs at the moment of the move, not when the context is built.
  context.server_is_up = [] { return server_is_up(); };
  context.handover = real_handover_context();
  return context;
}

}  // namespace pelorin::desktop
