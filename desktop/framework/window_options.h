// Options a window is built from. Unset fields take the defaults shown.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace pelorin::framework {

// The scheme and host under which app-local pages are served.
inline constexpr const char* kAppScheme = "pelorin";
inline constexpr const char* kAppOrigin = "pelorin://localhost";

// The URL of an app-local page: "index.html" -> "pelorin://localhost/index.html".
std::string app_url(const std::string& path);

struct WindowOptions {
  std::string label;
  std::string url;  // full URL; app-local pages through app_url()
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width, min_height;
  std::optional<int> x, y;  // outer position; unset: the window manager places it
  bool visible = true;
  bool focused = true;
  bool focusable = true;  // false: the window never takes the keyboard focus
  bool decorations = true;
  bool resizable = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool transparent = false;
  // Script run at document start in the top frame only, in the page's own world.
  std::string init_script;
  // Called for every navigation of the top frame and frames; false cancels it.
  // Unset: every navigation proceeds.
  std::function<bool(const std::string& url)> navigation_guard;
  // Called for requests to open a new window (target=_blank, window.open); the
  // request never opens a window of its own. Unset: refused silently.
  std::function<void(const std::string& url)> on_new_window;
};

}  // namespace pelorin::framework
