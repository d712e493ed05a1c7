/*
 * Gives the small overlay windows one shared set of hidden, frameless, topmost, unfocusable
 * options. Turns close requests of the card, half and status windows into hiding, so those windows
 * stay alive for reuse.
 */
#include "desktop/windows/popups.h"

#include "desktop/server/page_access.h"

namespace pelorin::desktop {

framework::WindowOptions overlay_window_options(const std::string& label, const std::string& url,
                                                const std::string& title, int width, int height) {
  framework::WindowOptions options;
  options.label = label;
  options.url = url;
  options.title = title;
  options.width = width;
  options.height = height;
  options.resizable = false;
  options.visible = false;
  options.transparent = true;
  options.decorations = false;
  options.always_on_top = true;
  options.focused = false;
  options.focusable = false;
  options.skip_taskbar = true;
  // Every overlay page gets the page start script and the navigation guard.
  options.init_script = page_init_script();
  options.navigation_guard = is_allowed_navigation;
  return options;
}

void on_popup_window_event(framework::App& app, const std::string& label, framework::WindowEvent& event) {
  // Only close requests are handled. Windows with other labels, such as the pill, close as usual.
  if (event.kind != framework::WindowEvent::Kind::close_requested) return;
  if (label == kCardLabel) {
    event.prevent_close = true;
    app.hide(label);
  } else if (label == kHalfLabel) {
    event.prevent_close = true;
    half_popup(app).on_close_requested();
  } else if (label == kStatusLabel) {
    event.prevent_close = true;
    status_window(app).on_close_requested();
  }
}

}  // namespace pelorin::desktop
