// The shell's tray (an indicator with the note-taking menu), the application
// menu's settings entry, the tray poller and the pill window.
#pragma once

#include <string>

#include "desktop/framework/app.h"
#include "desktop/windows/tray_logic.h"

namespace pelorin::desktop {

// Start-up steps, main thread, in this order: the tray and its menu, the
// application menu's entry, then the poller thread.
void build_tray(framework::App& app);
void install_app_menu(framework::App& app);
void start_tray_poller(framework::App& app);

// Main thread.
void apply_tray_state(framework::App& app, const Json& state);
void on_tray_menu_event(framework::App& app, const std::string& id);
void on_app_menu_event(framework::App& app, const std::string& id);
// Builds window `pill` when it is missing and the server is known; true when it exists.
bool create_pill_window(framework::App& app);

}  // namespace pelorin::desktop
