/*
 * Serves the placement page's three commands and builds its window. placement_info gathers the
 * bundle's location, what already sits at the target and whether the server runs, and turns them
 * into one reply. move_to_applications brackets each move in the single process-wide
 * PlacementChoice. placement_continue hops to the main thread and resumes start-up only when that
 * choice allows it. Stay requests and moves are therefore judged against the same counters under
 * one mutex, whichever threads the commands arrive on.
 */
#include "desktop/placement/placement_window.h"

#include <sys/stat.h>

#include <thread>

#include "common/json.h"
#include "desktop/detached_thread.h"
#include "desktop/framework/main_thread.h"
#include "desktop/placement/move_to_applications.h"
#include "desktop/server/page_access.h"
#include "desktop/placement/placement.h"
#include "desktop/server/portfinder.h"
#include "desktop/shell_flags.h"

namespace pelorin::desktop {

namespace {

constexpr int kWidth = 560;
constexpr int kHeight = 470;

framework::CommandReply ok(framework::Json value) { return {true, std::move(value), {}}; }
framework::CommandReply rejected(std::string text) { return {false, nullptr, std::move(text)}; }

}  // namespace

framework::Json placement_info_now() {
  auto bundle = bundle_path();
  if (!bundle) return placement_info_reply(std::nullopt);
  PlacementFacts facts;
  facts.target = applications_target();
  struct stat st {};
  // Any stat failure, not only a missing entry, counts as nothing at the target.
  facts.exists = ::stat((facts.target / bundle->filename()).c_str(), &st) == 0;
  PlacementPlaces places = current_placement_places();
  facts.queued = handover_state().snapshot();
  PlacementEnv env = standard_placement_env();
  auto source = resolve_translocated(*bundle, places, env);
  facts.volume = volume_of(*bundle, source, places.volumes, env);
  facts.kind = placement_kind(*bundle, places);
  facts.running = server_is_up();
  return placement_info_reply(facts);
}

namespace {

// Start-up goes on where setup_app would have gone on, on the main thread;
// the command answers once it has.
void placement_continue(framework::App& app, const ContinueStartUp& continue_start_up) {
  // The lambda holds `app` by reference, so the App must outlive the queued call.
  framework::call_on_main([&app, continue_start_up] {
    // A second continue, one during a move, or one after a successful move does nothing and
    // returns false here.
    if (!placement_choice().stay()) return false;
    continue_start_up(app);
    if (app.has_window(kPlacementLabel)) app.destroy(kPlacementLabel);
    return true;
  });
}

// Asks the application to exit 600 ms after the command has answered.
void start_placement_exit_thread(framework::App& app) {
  spawn_detached_or_die("", [&app] {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    app.exit(0);
  });
}

}  // namespace

bool PlacementChoice::stay() {
  std::lock_guard lock(mutex_);
  // Refusing here leaves `pending_` set, so after a failed move a later continue can still resume.
  if (moves_ > 0 || moved_) return false;
  // The exchange makes only the first caller that finds the flag set see true.
  return pending_.exchange(false);
}

void PlacementChoice::move_started() {
  std::lock_guard lock(mutex_);
  ++moves_;
}

void PlacementChoice::move_ended(bool moved) {
  std::lock_guard lock(mutex_);
  --moves_;
  // Sticky: once any move has succeeded, later failures do not clear it.
  moved_ = moved_ || moved;
}

PlacementChoice& placement_choice() {
  // A function-local static, so the reference to the shell flag is bound once, on first use.
  static PlacementChoice choice(shell_flags().placement_pending);
  return choice;
}

void create_placement_window(framework::App& app) {
  if (app.has_window(kPlacementLabel)) {
    app.show(kPlacementLabel);
    app.focus(kPlacementLabel);
    return;
  }
  framework::WindowOptions options;
  options.label = kPlacementLabel;
  options.url = framework::app_url("move.html");
  options.title = "Pelorin";
  options.width = kWidth;
  options.height = kHeight;
  options.resizable = false;
  if (auto monitor = app.primary_monitor()) {
    // Centres the window in the work area: a width of 1440 gives (1440 - 560) / 2 = 440. A work
    // area narrower than 560 clamps to 0 and puts the window at its left edge. Without a primary
    // monitor, x and y stay unset.
    options.x = monitor->work_x + std::max(0, (monitor->work_width - kWidth) / 2);
    options.y = monitor->work_y + std::max(0, (monitor->work_height - kHeight) / 2);
  }
  options.navigation_guard = is_allowed_navigation;
  if (app.create_window(options)) app.focus(kPlacementLabel);
}

std::optional<framework::CommandReply> handle_invoke(framework::App& app, const framework::CallSite&,
                                                     std::string_view command, const framework::Json& args,
                                                     const ContinueStartUp& continue_start_up) {
  if (command == "placement_info") return ok(placement_info_now());
  if (command == "placement_continue") {
    placement_continue(app, continue_start_up);
    return ok(nullptr);
  }
  if (command == "move_to_applications") {
    const framework::Json* open_existing = json::member(args, "openExisting");
    // A missing key and a non-boolean value are rejected alike.
    if (!open_existing || !open_existing->is_boolean()) {
      return rejected("invalid args `openExisting` for command `move_to_applications`: a boolean is required");
    }
    // Moves run one at a time (move_to_applications_with holds a lock).
    placement_choice().move_started();
    auto moved = move_to_applications_with(real_move_context(), open_existing->get<bool>());
    // Called on both outcomes, so the counter drops back, and only a value marks the choice as
    // moved.
    placement_choice().move_ended(moved.has_value());
    if (!moved) return rejected(moved.error());
    // Only a successful move schedules the exit; a failure leaves this copy running.
    start_placement_exit_thread(app);
    return ok(moved->string());
  }
  // No reply for any other command name.
  return std::nullopt;
}

bool bundle_needs_placement() {
  auto bundle = bundle_path();
  return bundle && placement_kind(*bundle, current_placement_places()).has_value();
}

}  // namespace pelorin::desktop
