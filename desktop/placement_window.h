// The placement window (the embedded page move.html) and the shell's own
// three commands that page calls: placement_info, move_to_applications and
// placement_continue. The commands run one at a time.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string_view>

#include "desktop/framework/app.h"

namespace pelorin::desktop {

inline constexpr const char* kPlacementLabel = "placement";

// Shows the placement window, or brings the existing one forward. Main thread.
void create_placement_window(framework::App& app);

// The shell's command handler: none for a command that is not one of the three.
std::optional<framework::CommandReply> handle_invoke(framework::App& app, const framework::CallSite& site,
                                                     std::string_view command, const framework::Json& args);

// The placement info reply for the running bundle, asked now.
framework::Json placement_info_now();

// Leaves placement once: clears `pending` and runs `resume` only when it was
// set, so a second call starts nothing. True when it ran.
bool placement_continue_with(std::atomic<bool>& pending, const std::function<void()>& resume);

// Whether start-up has to stop at the placement window (the bundle lies on a
// disk image, in Downloads or on the Desktop).
bool bundle_needs_placement();

// Fills the shell's hooks: the placement window, page windows for later
// launches and files the app is asked to open.
void install_page_window_hooks();

}  // namespace pelorin::desktop
