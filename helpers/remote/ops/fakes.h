// Recording doubles of the remote-control helper's platform, for tests.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "common/files.h"
#include "helpers/common/fake_clock.h"
#include "helpers/remote/platform.h"
#include "helpers/remote/recording_port.h"

namespace pelorin::remote::testing {

class FakeScreen final : public Screen {
 public:
  std::vector<Rect> displays() override { return display_list; }
  bool capture_allowed() override { return allowed; }
  std::optional<image::Image> capture_region(const Rect& r) override {
    captured.push_back(r);
    if (!allowed) return std::nullopt;
    return image::Image::blank(std::max(1, static_cast<int>(r.w)), std::max(1, static_cast<int>(r.h)));
  }
  std::optional<image::Image> capture_window(std::uint32_t id) override {
    captured_windows.push_back(id);
    if (!window_image) return std::nullopt;
    return *window_image;
  }
  std::optional<std::vector<WindowEntry>> windows() override { return window_list; }

  std::vector<Rect> display_list{Rect{0, 0, 64, 48}};
  bool allowed = true;
  std::optional<image::Image> window_image;
  std::optional<std::vector<WindowEntry>> window_list = std::vector<WindowEntry>{};
  std::vector<Rect> captured;
  std::vector<std::uint32_t> captured_windows;
};

class FakeWorkspace final : public Workspace {
 public:
  std::vector<App> running() override { return apps; }
  std::optional<App> frontmost() override {
    for (auto& a : apps)
      if (a.pid == front_pid) return a;
    return std::nullopt;
  }
  std::int32_t own_pid() override { return 999; }
  std::optional<std::string> front_window_title() override { return title; }
  void activate(const App& app) override {
    activated.push_back(app.pid);
    if (activation_works) front_pid = app.pid;
  }
  std::optional<bool> screen_locked() override { return locked; }
  std::vector<InstalledApp> installed() override { return installed_apps; }

  std::vector<App> apps;
  std::int32_t front_pid = 0;
  std::optional<std::string> title;
  bool activation_works = true;
  std::vector<std::int32_t> activated;
  std::optional<bool> locked;
  std::vector<InstalledApp> installed_apps;
};

class FakeAccess final : public Access {
 public:
  bool trusted() override { return is_trusted; }
  bool prompt() override {
    prompted = true;
    return is_trusted = true;
  }
  bool is_trusted = true;
  bool prompted = false;
};

// An element whose attributes are set by the test.
class FakeElement final : public ax::Element, public std::enable_shared_from_this<FakeElement> {
 public:
  std::optional<std::string> text(std::string_view attribute) override {
    auto it = texts.find(std::string(attribute));
    if (it == texts.end()) return std::nullopt;
    return it->second;
  }
  std::optional<ax::Value> value() override {
    ++value_reads;
    return val;
  }
  std::optional<bool> enabled() override { return is_enabled; }
  std::optional<bool> focused() override { return is_focused; }
  std::optional<ax::Point> position() override { return pos; }
  std::optional<ax::Size> size() override { return sz; }
  std::optional<std::vector<ax::ElementPtr>> children() override {
    if (!has_children) return std::nullopt;
    return std::vector<ax::ElementPtr>(kids.begin(), kids.end());
  }
  ax::ElementPtr parent() override { return up.lock(); }
  ax::ElementPtr title_element() override { return title_el; }
  std::optional<std::int32_t> pid() override { return owner_pid; }
  std::optional<ax::Range> selected_range() override { return selection; }
  bool press() override {
    ++presses;
    return true;
  }
  bool same_as(const ax::Element& other) const override { return &other == this; }

  // Adds a child with `role` and returns it.
  std::shared_ptr<FakeElement> add(const std::string& role) {
    auto child = std::make_shared<FakeElement>();
    child->texts["AXRole"] = role;
    child->up = weak_from_this();
    child->owner_pid = owner_pid;
    kids.push_back(child);
    return child;
  }

  std::map<std::string, std::string> texts;
  std::optional<ax::Value> val;
  std::optional<bool> is_enabled, is_focused;
  std::optional<ax::Point> pos;
  std::optional<ax::Size> sz;
  bool has_children = true;
  std::vector<std::shared_ptr<FakeElement>> kids;
  std::weak_ptr<FakeElement> up;
  ax::ElementPtr title_el;
  std::optional<std::int32_t> owner_pid;
  std::optional<ax::Range> selection;
  int presses = 0;
  int value_reads = 0;
};

inline std::shared_ptr<FakeElement> fake_element(const std::string& role, std::int32_t pid = 0) {
  auto e = std::make_shared<FakeElement>();
  e->texts["AXRole"] = role;
  if (pid) e->owner_pid = pid;
  return e;
}

class FakeAxSource final : public ax::Source {
 public:
  std::optional<std::vector<ax::ElementPtr>> windows_of(std::int32_t pid) override {
    auto it = windows.find(pid);
    if (it == windows.end()) return std::nullopt;
    return std::vector<ax::ElementPtr>(it->second.begin(), it->second.end());
  }
  ax::ElementPtr focused_element(std::int32_t) override { return focus; }
  ax::ElementPtr element_at(std::int32_t pid, double, double) override {
    auto it = at_point.find(pid);
    return it == at_point.end() ? nullptr : it->second;
  }

  std::map<std::int32_t, std::vector<std::shared_ptr<FakeElement>>> windows;
  ax::ElementPtr focus;
  std::map<std::int32_t, ax::ElementPtr> at_point;
};

// A private recorder folder and a platform over the doubles.
struct Rig {
  Rig() {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  ~Rig() { std::filesystem::remove_all(dir); }

  std::string path(const std::string& name) const { return (dir / name).string(); }
  void write(const std::string& name, const std::string& text) const { std::ofstream(dir / name) << text; }
  std::string read(const std::string& name) const { return files::read_all(dir / name).value_or("<missing>"); }

  std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / ("remote_" + std::to_string(::getpid()));
  helpers::FakeClock clock;
  FakeScreen screen;
  FakeWorkspace workspace;
  FakeAccess access;
  FakeAxSource ax;
  RecordingPort input;
  Platform platform{screen, workspace, access, ax, input, clock, dir};
};

}  // namespace pelorin::remote::testing
