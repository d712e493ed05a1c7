#include "helpers/focuswatch/x11_desktop.h"

#include <cstdlib>
#include <memory>

#include "platform/apps/app_identity.h"

namespace pelorin::focuswatch {
namespace {

constexpr std::uint32_t kIconicState = 3;  // ICCCM WM_CHANGE_STATE request

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

int layer_of(x11::WindowKind kind) {
  switch (kind) {
    case x11::WindowKind::normal: return kNormalLayer;
    case x11::WindowKind::panel: return kStatusBarLayer;
    case x11::WindowKind::above:
    case x11::WindowKind::floating: return kOverlayLayer;
  }
  return kNormalLayer;
}

}  // namespace

std::optional<std::int32_t> X11Desktop::pid_of(xcb_window_t window) {
  if (auto pid = x11::window_process(wm_, window)) return static_cast<std::int32_t>(*pid);
  return std::nullopt;
}

std::vector<x11::ClientWindow> X11Desktop::windows_of(std::int32_t pid) {
  std::vector<x11::ClientWindow> out;
  if (pid <= 0) return out;
  for (auto& w : x11::client_windows(wm_)) {
    if (w.pid == pid) out.push_back(std::move(w));
  }
  return out;
}

AppInfo X11Desktop::identify(std::int32_t pid, const std::string& window_class) {
  return apps::identify_process(pid, window_class.empty() ? std::nullopt : std::optional(window_class));
}

std::optional<AppInfo> X11Desktop::frontmost() {
  if (!wm_.ok()) return std::nullopt;
  auto active = x11::active_window(wm_);
  if (!active) return std::nullopt;
  auto pid = pid_of(*active);
  if (!pid || *pid <= 0) return std::nullopt;
  return identify(*pid, x11::window_class(wm_, *active).value_or(""));
}

std::optional<AppInfo> X11Desktop::application(std::int32_t pid) {
  auto windows = windows_of(pid);
  if (windows.empty()) return std::nullopt;
  return identify(pid, windows.front().window_class);
}

void X11Desktop::activate(std::int32_t pid) {
  auto windows = windows_of(pid);
  if (windows.empty()) return;
  x11::request_activation(wm_, windows.front().id);
}

void X11Desktop::hide(std::int32_t pid) {
  for (const auto& w : windows_of(pid)) {
    if (!w.minimized) x11::send_to_window_manager(wm_, w.id, "WM_CHANGE_STATE", kIconicState);
  }
  xcb_flush(wm_.get());
}

void X11Desktop::unhide(std::int32_t pid) {
  // Mapping a minimized window gives it back; window managers also give it the
  // focus then, so the window that was active is activated again after it.
  auto before = x11::active_window(wm_);
  bool mapped = false;
  // Bottom-most first, so that their order stays as it was.
  auto windows = windows_of(pid);
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    if (!it->minimized) continue;
    xcb_map_window(wm_.get(), it->id);
    mapped = true;
  }
  if (mapped && before && pid_of(*before) != pid) x11::request_activation(wm_, *before);
  xcb_flush(wm_.get());
}

std::optional<Point> X11Desktop::pointer() {
  if (!wm_.ok()) return std::nullopt;
  Reply<xcb_query_pointer_reply_t> reply(xcb_query_pointer_reply(wm_.get(), xcb_query_pointer(wm_.get(), wm_.root()), nullptr),
                                         &std::free);
  if (!reply || !reply->same_screen) return std::nullopt;
  return Point{double(reply->root_x), double(reply->root_y)};
}

std::vector<WindowInfo> X11Desktop::windows() {
  std::vector<WindowInfo> out;
  for (const auto& w : x11::client_windows(wm_)) {
    if (!w.bounds) continue;  // not viewable: not on screen
    const auto& b = *w.bounds;
    out.push_back(WindowInfo{Rect{b.x, b.y, b.width, b.height}, w.alpha,
                             w.pid ? std::optional<std::int32_t>(*w.pid) : std::nullopt, layer_of(w.kind)});
  }
  return out;
}

std::optional<std::string> X11Desktop::bundle_of(std::int32_t pid) {
  auto windows = windows_of(pid);
  if (windows.empty()) return std::nullopt;
  return identify(pid, windows.front().window_class).bundle;
}

}  // namespace pelorin::focuswatch
