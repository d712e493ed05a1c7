#include "helpers/focuswatch/x11_desktop.h"

#include <cstdlib>
#include <memory>

#include "helpers/focuswatch/app_identity.h"
#include "helpers/platform/x11/xres_pid.h"

namespace pelorin::focuswatch {
namespace {

constexpr std::uint32_t kIconicState = 3;  // ICCCM WM_CHANGE_STATE request

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

int layerOf(x11::XcbConnection& wm, xcb_window_t w) {
  auto type = x11::window_type(wm, w);
  if (type == "_NET_WM_WINDOW_TYPE_DOCK") return kStatusBarLayer;
  if (type && *type != "_NET_WM_WINDOW_TYPE_NORMAL" && *type != "_NET_WM_WINDOW_TYPE_DIALOG") return kOverlayLayer;
  if (x11::window_has_state(wm, w, "_NET_WM_STATE_ABOVE")) return kOverlayLayer;
  return kNormalLayer;
}

void sendToRoot(x11::XcbConnection& wm, xcb_window_t window, const char* type, std::uint32_t data0,
                std::uint32_t data1 = 0) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = wm.atom(type);
  event.data.data32[0] = data0;
  event.data.data32[1] = data1;
  xcb_send_event(wm.get(), 0, wm.root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
}

}  // namespace

std::optional<std::int32_t> X11Desktop::pidOf(xcb_window_t window) {
  if (auto pid = x11::window_pid(wm_, window)) return static_cast<std::int32_t>(*pid);
  if (auto pid = x11::client_pid(display_.get(), window)) return static_cast<std::int32_t>(*pid);
  return std::nullopt;
}

std::vector<xcb_window_t> X11Desktop::windowsOf(std::int32_t pid) {
  std::vector<xcb_window_t> out;
  if (pid <= 0 || !wm_.ok()) return out;
  for (xcb_window_t w : x11::client_list_stacking(wm_)) {
    if (pidOf(w) == pid) out.push_back(w);
  }
  return out;
}

AppInfo X11Desktop::identify(std::int32_t pid, xcb_window_t window) {
  return identifyProcess(pid, x11::window_class(wm_, window));
}

std::optional<AppInfo> X11Desktop::frontmost() {
  if (!wm_.ok()) return std::nullopt;
  auto active = x11::active_window(wm_);
  if (!active) return std::nullopt;
  auto pid = pidOf(*active);
  if (!pid || *pid <= 0) return std::nullopt;
  return identify(*pid, *active);
}

std::optional<AppInfo> X11Desktop::application(std::int32_t pid) {
  auto windows = windowsOf(pid);
  if (windows.empty()) return std::nullopt;
  return identify(pid, windows.back());
}

void X11Desktop::activate(std::int32_t pid) {
  auto windows = windowsOf(pid);
  if (windows.empty()) return;
  x11::request_activation(wm_, windows.back());
}

void X11Desktop::hide(std::int32_t pid) {
  for (xcb_window_t w : windowsOf(pid)) {
    if (!x11::window_has_state(wm_, w, "_NET_WM_STATE_HIDDEN")) sendToRoot(wm_, w, "WM_CHANGE_STATE", kIconicState);
  }
  xcb_flush(wm_.get());
}

void X11Desktop::unhide(std::int32_t pid) {
  // Mapping a minimized window gives it back; window managers also give it the
  // focus then, so the window that was active is activated again after it.
  auto before = x11::active_window(wm_);
  bool mapped = false;
  for (xcb_window_t w : windowsOf(pid)) {
    if (!x11::window_has_state(wm_, w, "_NET_WM_STATE_HIDDEN")) continue;
    xcb_map_window(wm_.get(), w);
    mapped = true;
  }
  if (mapped && before && pidOf(*before) != pid) x11::request_activation(wm_, *before);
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
  if (!wm_.ok()) return out;
  auto stacking = x11::client_list_stacking(wm_);
  for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
    xcb_window_t w = *it;
    if (x11::window_type(wm_, w) == "_NET_WM_WINDOW_TYPE_DESKTOP") continue;
    auto frame = x11::window_frame(wm_, w);
    if (!frame) continue;  // not viewable: not on screen
    WindowInfo info;
    // The window manager's frame (title bar, borders) belongs to the window.
    auto extents = wm_.cardinals(w, "_NET_FRAME_EXTENTS", XCB_ATOM_CARDINAL);  // left, right, top, bottom
    if (extents.size() == 4) {
      info.bounds = Rect{frame->x - extents[0], frame->y - extents[2], frame->width + extents[0] + extents[1],
                         frame->height + extents[2] + extents[3]};
    } else {
      info.bounds = Rect{frame->x, frame->y, frame->width, frame->height};
    }
    auto opacity = wm_.cardinals(w, "_NET_WM_WINDOW_OPACITY", XCB_ATOM_CARDINAL);
    if (!opacity.empty()) info.alpha = opacity[0] / 4294967295.0;
    info.pid = pidOf(w);
    info.layer = layerOf(wm_, w);
    out.push_back(info);
  }
  return out;
}

std::optional<std::string> X11Desktop::bundleOf(std::int32_t pid) {
  auto windows = windowsOf(pid);
  if (windows.empty()) return std::nullopt;
  return identify(pid, windows.back()).bundle;
}

}  // namespace pelorin::focuswatch
