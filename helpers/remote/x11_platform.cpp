#include "helpers/remote/x11_platform.h"

#include <unistd.h>

#include <thread>

#include <algorithm>
#include <cmath>
#include <map>

#include "platform/apps/desktop_files.h"
#include "platform/atspi/bus_status.h"
#include "platform/x11/capture.h"
#include "platform/x11/monitors.h"
#include "platform/x11/virtual_keysyms.h"

namespace pelorin::remote {

namespace {

int layer_of(x11::WindowKind kind) {
  switch (kind) {
    case x11::WindowKind::normal: return kNormalLayer;
    case x11::WindowKind::panel: return kPanelLayer;
    case x11::WindowKind::above:
    case x11::WindowKind::floating: return kFloatingLayer;
  }
  return kNormalLayer;
}

Rect rect_of(const x11::Frame& f) { return Rect{f.x, f.y, f.width, f.height}; }

}  // namespace

std::optional<std::vector<WindowEntry>> X11Screen::windows() {
  if (!wm_.ok()) return std::nullopt;
  std::vector<WindowEntry> out;
  for (auto& w : x11::client_windows(wm_)) {
    if (!w.bounds) continue;  // not viewable: not on screen
    WindowEntry e;
    e.id = w.id;
    if (w.pid) e.pid = static_cast<std::int32_t>(*w.pid);
    e.owner = std::move(w.window_class);
    e.bounds = rect_of(*w.bounds);
    e.content = rect_of(*w.content);
    e.layer = layer_of(w.kind);
    e.alpha = w.alpha.value_or(1.0);
    e.name = std::move(w.title);
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<App> X11Workspace::running_apps(apps::Detail detail) {
  std::vector<App> out;
  std::map<std::int32_t, std::size_t> index;
  // Bottom-most first: an application's first window decides its class and hidden state, as before.
  auto windows = x11::client_windows(wm_);
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    if (!it->pid) continue;
    bool normal = it->kind == x11::WindowKind::normal || it->kind == x11::WindowKind::above;
    auto [at, fresh] = index.emplace(*it->pid, out.size());
    if (fresh) {
      auto id = apps::identify_process(
          *it->pid, it->window_class.empty() ? std::nullopt : std::optional(it->window_class), detail);
      App a;
      a.pid = *it->pid;
      a.bundle = id.bundle.value_or("");
      a.name = id.name;
      a.bundle_path = id.path.value_or("");
      a.executable_path = id.executable.value_or("");
      a.regular = normal;
      a.hidden = it->minimized;
      out.push_back(std::move(a));
    } else {
      out[at->second].regular = out[at->second].regular || normal;
    }
  }
  return out;
}

std::optional<App> X11Workspace::frontmost() {
  if (!wm_.ok()) return std::nullopt;
  auto active = x11::active_window(wm_);
  if (!active) return std::nullopt;
  auto pid = x11::window_process(wm_, *active);
  if (!pid) return std::nullopt;
  for (auto& a : running()) {
    if (a.pid == *pid) return a;
  }
  return std::nullopt;
}

std::vector<InstalledApp> X11Workspace::installed() {
  std::vector<InstalledApp> out;
  for (const auto& app : apps::installed_apps()) out.push_back(InstalledApp{app.id, app.name});
  return out;
}

std::int32_t X11Workspace::own_pid() { return static_cast<std::int32_t>(::getpid()); }

std::optional<std::string> X11Workspace::front_window_title() {
  if (!wm_.ok()) return std::nullopt;
  auto active = x11::active_window(wm_);
  if (!active) return std::nullopt;
  return x11::window_title(wm_, *active);
}

void X11Workspace::activate(const App& app) {
  for (const auto& w : x11::client_windows(wm_)) {
    if (w.pid == app.pid) {
      x11::request_activation(wm_, w.id);
      return;
    }
  }
}

void X11InputPort::key(std::uint16_t virtual_code, bool down) {
  KeySym keysym = x11::virtual_keysym(virtual_code);
  if (keysym != NoSymbol) xtest().key(keysym, down);
}

void X11InputPort::pause(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

void X11InputPort::wake_display() {
  if (!display_.ok()) return;
  XForceScreenSaver(display_.get(), ScreenSaverReset);
  xtest().sync();
}

void X11InputPort::finish() {
  std::lock_guard lock(mu_);
  finished_ = true;
  if (xtest_) xtest_->finish();  // else no input was sent
}

x11::XTestInput& X11InputPort::xtest() {
  std::lock_guard lock(mu_);
  if (!xtest_) {
    xtest_.emplace(display_);
    if (finished_) xtest_->finish();  // made after the end: posts nothing
  }
  return *xtest_;
}

bool AtspiAccess::trusted() { return atspi::accessibility_trusted(false); }
bool AtspiAccess::prompt() { return atspi::accessibility_trusted(true); }

}  // namespace pelorin::remote
