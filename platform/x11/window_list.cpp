#include "platform/x11/window_list.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "platform/x11/xres_pid.h"

namespace pelorin::x11 {
namespace {

bool has(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// The states the list tells by, read in one request.
std::vector<std::string> state_names(XcbConnection& x, xcb_window_t window) {
  auto states = x.cardinals(window, "_NET_WM_STATE", XCB_ATOM_ATOM);
  std::vector<std::string> out;
  for (const char* name : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_BELOW", "_NET_WM_STATE_HIDDEN"}) {
    if (std::find(states.begin(), states.end(), x.atom(name)) != states.end()) out.emplace_back(name);
  }
  return out;
}

}  // namespace

std::optional<ClientWindow> client_window(const WindowFacts& f) {
  const std::string type = f.type.value_or("_NET_WM_WINDOW_TYPE_NORMAL");
  if (type == "_NET_WM_WINDOW_TYPE_DESKTOP") return std::nullopt;
  ClientWindow w;
  w.id = f.id;
  w.pid = f.wm_pid ? f.wm_pid : f.client_pid;
  if (type == "_NET_WM_WINDOW_TYPE_DOCK") {
    w.kind = WindowKind::panel;
  } else if (type != "_NET_WM_WINDOW_TYPE_NORMAL" && type != "_NET_WM_WINDOW_TYPE_DIALOG") {
    w.kind = WindowKind::floating;
  } else if (has(f.states, "_NET_WM_STATE_ABOVE")) {
    w.kind = WindowKind::above;
  }
  if (f.client) {
    w.content = *f.client;
    w.bounds = *f.client;
    if (f.frame_extents.size() == 4) {
      const auto& e = f.frame_extents;
      w.bounds = Frame{f.client->x - e[0], f.client->y - e[2], f.client->width + e[0] + e[1],
                       f.client->height + e[2] + e[3]};
    }
  }
  if (!f.opacity.empty()) w.alpha = f.opacity[0] / 4294967295.0;
  w.minimized = has(f.states, "_NET_WM_STATE_HIDDEN");
  w.kept_below = has(f.states, "_NET_WM_STATE_BELOW");
  w.window_class = f.window_class.value_or("");
  w.title = f.title.value_or("");
  return w;
}

std::optional<pid_t> window_process(XcbConnection& x, xcb_window_t window) {
  if (auto pid = window_pid(x, window)) return pid;
  return client_pid(x, window);
}

std::vector<ClientWindow> client_windows(XcbConnection& x) {
  std::vector<ClientWindow> out;
  if (!x.ok()) return out;
  auto stacking = client_list_stacking(x);
  for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
    WindowFacts f;
    f.id = *it;
    f.type = window_type(x, f.id);
    if (f.type == "_NET_WM_WINDOW_TYPE_DESKTOP") continue;  // read no more of it
    f.states = state_names(x, f.id);
    f.client = window_frame(x, f.id);
    f.frame_extents = x.cardinals(f.id, "_NET_FRAME_EXTENTS", XCB_ATOM_CARDINAL);
    f.opacity = x.cardinals(f.id, "_NET_WM_WINDOW_OPACITY", XCB_ATOM_CARDINAL);
    f.wm_pid = window_pid(x, f.id);
    if (!f.wm_pid) f.client_pid = client_pid(x, f.id);
    f.window_class = window_class(x, f.id);
    f.title = window_title(x, f.id);
    if (auto w = client_window(f)) out.push_back(std::move(*w));
  }
  return out;
}

}  // namespace pelorin::x11
