// The placement window (the embedded page move.html) and the shell's own
// three commands that page calls: placement_info, move_to_applications and
// placement_continue. Each call runs on a thread of its own (the framework's
// application commands), so the window keeps painting during a move.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "desktop/framework/app.h"

namespace pelorin::desktop {

inline constexpr const char* kPlacementLabel = "placement";

// Shows the placement window, or brings the existing one forward. Main thread.
void create_placement_window(framework::App& app);

// Start-up from where it stopped for the placement window (the server, window
// main, the rest of setup, the files that waited); given by start-up, which
// owns those steps. Main thread.
using ContinueStartUp = std::function<void(framework::App&)>;

// The shell's command handler: none for a command that is not one of the
// three. "Open without moving" goes on with `continue_start_up`.
std::optional<framework::CommandReply> handle_invoke(framework::App& app, const framework::CallSite& site,
                                                     std::string_view command, const framework::Json& args,
                                                     const ContinueStartUp& continue_start_up);

// The placement info reply for the running bundle, asked now.
framework::Json placement_info_now();

// The user's choice in the placement window. "Open without moving" leaves
// placement once: it clears `pending`, and its caller resumes start-up. It is
// ignored while a move runs and after one has succeeded: this copy then hands
// over to the moved one, and a server started here would run from a copy on
// its way to the Trash. A move that fails leaves the choice open again.
class PlacementChoice {
 public:
  explicit PlacementChoice(std::atomic<bool>& pending) : pending_(pending) {}
  // True, once, when start-up is to resume now.
  bool stay();
  // Bracket one move.
  void move_started();
  void move_ended(bool moved);

 private:
  std::mutex mutex_;
  std::atomic<bool>& pending_;
  int moves_ = 0;  // under way
  bool moved_ = false;
};
// The shell's choice, over ShellFlags.placement_pending.
PlacementChoice& placement_choice();

// Whether start-up has to stop at the placement window (the bundle lies on a
// disk image, in Downloads or on the Desktop).
bool bundle_needs_placement();

}  // namespace pelorin::desktop
