// The move_to_applications command: copies the app into the applications
// folder (unless the copy there is to be opened as it is), retires the copy it
// came from, and hands over to the new one.
//
// Threads: move_to_applications_with runs one call at a time (a process-wide
// lock), so two overlapping calls never delete each other's temporary copy.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "desktop/placement/bundle_copy.h"
#include "desktop/placement/handover.h"
#include "desktop/placement/placement.h"

namespace pelorin::desktop {

// Everything one move needs from the world.
struct MoveContext {
  std::optional<fs::path> bundle;
  fs::path target;  // applications_target()
  PlacementPlaces places;
  PlacementEnv env;
  CopyRenames renames;
  CopyClock clock;
  std::function<bool()> server_is_up;
  HandoverContext handover;
};

// The command: copies (unless `open_existing`), retires old copies, hands
// over; the copy's path, or the rejection text for the page.
std::expected<fs::path, std::string> move_to_applications_with(const MoveContext& context, bool open_existing);
MoveContext real_move_context();

}  // namespace pelorin::desktop
