#include "helpers/remote/pins.h"

#include <cmath>

#include "common/unicode_text.h"

namespace pelorin::remote {

using json::Json;

namespace {

constexpr const char* kDockBundle = "com.apple.dock";

AtPoint window_case(const WinFacts& w) { return AtWindow{w.pid, w.bundle.empty() ? w.owner : w.bundle, w.num}; }

}  // namespace

std::optional<WinFacts> win_facts_of(const WindowEntry& entry, double x, double y, const BundleOf& bundle_of) {
  if (!entry.bounds || !entry.bounds->contains(x, y)) return std::nullopt;
  WinFacts w;
  w.pid = entry.pid.value_or(0);
  w.bundle = w.pid >= 1 ? bundle_of(w.pid) : "";
  w.owner = entry.owner;
  w.layer = entry.layer;
  w.alpha = entry.alpha;
  w.rect = *entry.bounds;
  w.num = entry.id;
  w.name = entry.name;
  return w;
}

std::optional<WinFacts> list_pick(const std::vector<WinFacts>& windows) {
  for (const auto& w : windows) {
    if (w.alpha <= 0) continue;
    if (unicode::lower_canonical(w.bundle) == kDockBundle && w.layer != 0) continue;
    return w;
  }
  return std::nullopt;
}

bool is_menu_bar(const WinFacts& w) {
  return w.bundle.empty() && w.owner == "Window Server" && (w.layer == 24 || w.layer == 25 || w.name == "Menubar");
}

std::optional<Hit> hit_or_top(const std::optional<Hit>& element, const std::vector<WinFacts>& covering) {
  if (element) return element;
  auto top = list_pick(covering);
  if (!top || top->pid <= 0) return std::nullopt;
  return Hit{top->pid, top->num, top->bundle};
}

AtPoint top_of(const std::optional<std::vector<WinFacts>>& windows, double x, double y, const std::optional<Hit>& hit) {
  if (!windows) return Unread{};
  std::vector<WinFacts> covering;
  for (const auto& w : *windows) {
    if (w.rect.contains(x, y)) covering.push_back(w);
  }
  auto top = list_pick(covering);
  if (top && is_menu_bar(*top)) return window_case(*top);
  if (!hit || hit->pid <= 0) return top ? AtPoint(Unread{}) : AtPoint(Desktop{});
  if (unicode::lower_canonical(hit->bundle) == kDockBundle) return top ? window_case(*top) : AtPoint(Desktop{});
  const WinFacts* match = nullptr;
  for (const auto& w : covering) {
    if (w.pid == hit->pid && (hit->win <= 0 || w.num == hit->win)) {
      match = &w;
      break;
    }
  }
  if (!match) return Unread{};
  if (unicode::lower_canonical(match->bundle) == kDockBundle) return top ? window_case(*top) : AtPoint(Desktop{});
  return window_case(*match);
}

PinArg pin_arg(const Json* value) {
  if (!value) return std::monostate{};
  if (!value->is_number()) return PinBad{};  // strings, booleans, null, ...
  double d = value->get<double>();
  if (value->is_number_integer()) {
    auto i = json::as_integer<std::int64_t>(*value);
    if (!i || *i < -2147483647 || *i > 2147483647) return PinBad{};
    return *i;
  }
  if (!std::isfinite(d) || std::trunc(d) != d || d < -2147483647.0 || d > 2147483647.0) return PinBad{};
  return static_cast<std::int64_t>(d);
}

bool pin_decision(const AtPoint& at, std::optional<std::int64_t> at_pid, std::optional<std::int64_t> at_win) {
  if (!at_pid) return !at_win;
  if (std::holds_alternative<Unread>(at)) return false;
  if (std::holds_alternative<Desktop>(at)) return !at_win && *at_pid == 0;
  const auto& w = std::get<AtWindow>(at);
  return *at_pid != 0 && w.pid == *at_pid && (!at_win || *at_win == w.num);
}

bool front_decision(std::int32_t key_pid, std::optional<std::int64_t> front_pid) {
  return !front_pid || *front_pid <= 0 || *front_pid == key_pid;
}

PinVerdict pin_verdict(const Json* at_pid, const Json* at_win, const Json* front_pid,
                       const std::function<AtPoint()>& window_at, const std::function<std::int32_t()>& key_pid) {
  PinArg a = pin_arg(at_pid), w = pin_arg(at_win), f = pin_arg(front_pid);
  auto bad = [](const PinArg& p) { return std::holds_alternative<PinBad>(p); };
  auto val = [](const PinArg& p) -> std::optional<std::int64_t> {
    if (auto* i = std::get_if<std::int64_t>(&p)) return *i;
    return std::nullopt;
  };
  if (bad(a) || bad(w) || bad(f)) return {false, "bad", false, false};
  if (val(a) || val(w)) {
    if (!pin_decision(window_at(), val(a), val(w))) return {false, "window", false, false};
  }
  auto fv = val(f);
  if (fv && *fv >= 1 && key_pid() != *fv) return {false, "front", false, false};
  return {true, "", val(a).has_value() || (fv && *fv >= 1), val(w).has_value()};
}

std::string PointProbe::bundle_of(std::int32_t pid) {
  for (const auto& app : platform_.workspace.running()) {
    if (app.pid == pid) return app.bundle;
  }
  return "";
}

std::optional<std::vector<WinFacts>> PointProbe::windows_at(double x, double y) {
  auto list = platform_.screen.windows();
  if (!list) return std::nullopt;
  auto running = platform_.workspace.running();
  BundleOf bundle_of = [&](std::int32_t pid) -> std::string {
    for (const auto& app : running) {
      if (app.pid == pid) return app.bundle;
    }
    return "";
  };
  std::vector<WinFacts> out;
  for (const auto& entry : *list) {
    if (auto w = win_facts_of(entry, x, y, bundle_of)) out.push_back(std::move(*w));
  }
  return out;
}

std::optional<Hit> PointProbe::hit_at(double x, double y) {
  // The accessibility element at the point is asked of the application
  // whose window is on top there (the tree is per application).
  auto windows = windows_at(x, y);
  if (!windows) return std::nullopt;
  ax::ElementPtr element;
  for (const auto& w : *windows) {
    if (w.alpha <= 0 || w.pid <= 0) continue;
    element = platform_.accessibility.element_at(w.pid, x, y);
    break;
  }
  std::optional<Hit> element_hit;
  if (auto pid = element ? element->pid() : std::nullopt; pid && *pid > 0) {
    element_hit = Hit{*pid, 0, bundle_of(*pid)};
    for (const auto& w : *windows) {
      if (w.pid == *pid && w.alpha > 0) {
        element_hit->win = w.num;
        break;
      }
    }
  }
  return hit_or_top(element_hit, *windows);
}

bool PointProbe::desktop_at(double x, double y) {
  auto windows = windows_at(x, y);
  return windows && !list_pick(*windows);
}

AtPoint PointProbe::window_at_point(double x, double y) { return top_of(windows_at(x, y), x, y, hit_at(x, y)); }

std::optional<std::pair<std::int32_t, std::string>> PointProbe::top_at_point(double x, double y) {
  auto at = window_at_point(x, y);
  if (auto* w = std::get_if<AtWindow>(&at)) return std::make_pair(w->pid, w->bundle);
  return std::nullopt;
}

std::int32_t PointProbe::key_pid() {
  auto front = platform_.workspace.frontmost();
  return front ? front->pid : 0;
}

}  // namespace pelorin::remote
