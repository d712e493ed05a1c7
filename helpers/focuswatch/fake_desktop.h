// A desktop double for the focus watcher's tests: applications by process id,
// a front application, and a record of every request. `react` lets a test
// script how the "window manager" and the applications answer a request.
// Included by test sources only.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "helpers/focuswatch/desktop.h"

namespace pelorin::focuswatch::testing {

class FakeDesktop final : public Desktop {
 public:
  std::map<std::int32_t, AppInfo> apps;
  std::optional<std::int32_t> front;
  std::optional<Point> pointer_at;
  std::vector<WindowInfo> window_list;
  IdleTimes idle_times;
  // "activate 7", "hide 9", "unhide 9" in order.
  std::vector<std::string> requests;
  // Every process id the desktop was asked about.
  std::vector<std::int32_t> pids_seen;
  std::function<void(const std::string& request, std::int32_t pid)> react;

  void add(std::int32_t pid, std::optional<std::string> bundle = std::nullopt,
           std::optional<std::string> path = std::nullopt) {
    apps[pid] = AppInfo{pid, std::move(bundle), "app" + std::to_string(pid), std::move(path)};
  }

  std::optional<AppInfo> frontmost() override {
    if (!front) return std::nullopt;
    return application(*front);
  }
  std::optional<AppInfo> application(std::int32_t pid) override {
    pids_seen.push_back(pid);
    auto it = apps.find(pid);
    if (it == apps.end()) return std::nullopt;
    return it->second;
  }
  void activate(std::int32_t pid) override { request("activate", pid); }
  void hide(std::int32_t pid) override { request("hide", pid); }
  void unhide(std::int32_t pid) override { request("unhide", pid); }
  std::optional<Point> pointer() override { return pointer_at; }
  std::vector<WindowInfo> windows() override { return window_list; }
  std::optional<std::string> bundle_of(std::int32_t pid) override {
    auto app = application(pid);
    return app ? app->bundle : std::nullopt;
  }
  IdleTimes idle() override { return idle_times; }

 private:
  void request(const std::string& what, std::int32_t pid) {
    pids_seen.push_back(pid);
    requests.push_back(what + " " + std::to_string(pid));
    if (react) react(what, pid);
  }
};

}  // namespace pelorin::focuswatch::testing
