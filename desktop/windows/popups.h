// The shell's floating windows besides `main`: the card, the half popup and
// the status window, driven by the card poller and by the events their own
// pages emit (the pill belongs to the tray, tray.h; its label is here with
// theirs).
#pragma once

#include <string>

#include "desktop/framework/app.h"
#include "desktop/windows/popup_logic.h"

namespace pelorin::desktop {

inline constexpr const char* kPillLabel = "pill";
inline constexpr const char* kCardLabel = "card";
inline constexpr const char* kHalfLabel = "half";
inline constexpr const char* kStatusLabel = "status";

// Start-up steps (main thread): the card page's event and the card poller;
// the status page's event and the status hover thread.
void start_card_listener(framework::App& app);
void start_status_window(framework::App& app);

// Close requests of the card, half and status windows hide them.
void on_popup_window_event(framework::App& app, const std::string& label, framework::WindowEvent& event);

// The options shared by the small overlay windows (card, status, pill):
// undecorated, transparent, above others, never focused, hidden at first.
framework::WindowOptions overlay_window_options(const std::string& label, const std::string& url,
                                                const std::string& title, int width, int height);

// Process-wide state of the half popup and the status window.
HalfPopup& half_popup(framework::App& app);
StatusWindow& status_window(framework::App& app);

}  // namespace pelorin::desktop
