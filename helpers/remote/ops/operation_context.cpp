#include "helpers/remote/ops/operation_context.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>

#include "common/unicode_text.h"

namespace pelorin::remote {

using json::Json;

namespace {

constexpr const char* kOwnProductPattern = "/Pelorin[^/]*\\.app(/|$)";

// Whether a path lies in one of our own bundles. No time limit: the pattern
// cannot run away, and a stopped search would read as "not ours".
bool own_product_path(const std::string& path) {
  static const auto kRe = unicode::Regex::compile(kOwnProductPattern, {.case_insensitive = true, .time_limit = 0});
  return kRe && kRe->matches(path);
}

}  // namespace

bool starts_with_any(const std::string& lowered, const std::vector<std::string>& prefixes) {
  if (lowered.empty()) return false;
  for (const auto& p : prefixes) {
    if (lowered.starts_with(p)) return true;
  }
  return false;
}

std::vector<std::string> lowered_list(const helpers::Request& request, std::string_view key) {
  std::vector<std::string> out;
  for (const auto& s : request.strings(key).value_or(std::vector<std::string>{})) {
    if (!s.empty()) out.push_back(unicode::lower_canonical(s));
  }
  return out;
}

OperationContext::OperationContext(const helpers::Request& r, Platform& p, std::string operation, bool is_peek)
    : request(r),
      platform(p),
      op(std::move(operation)),
      peek(is_peek),
      guard(lowered_list(r, "guard")),
      protect(lowered_list(r, "protect")),
      probe(p) {}

void OperationContext::pump(double seconds) {
  platform.input.flush();
  platform.clock.sleep_for(
      std::chrono::duration_cast<helpers::Clock::duration>(std::chrono::duration<double>(seconds)));
}

void OperationContext::sleep_ms(int ms) { platform.clock.sleep_for(std::chrono::milliseconds(ms)); }

Json OperationContext::front_info() {
  auto app = platform.workspace.frontmost();
  if (!app) return Json::object();
  Json info{{"pid", app->pid}};
  if (!app->bundle.empty()) info["bundle"] = app->bundle;
  if (!app->name.empty()) info["name"] = app->name;
  if (auto title = platform.workspace.front_window_title(); title && !title->empty())
    info["title"] = unicode::first_characters(*title, 120);
  return info;
}

std::int32_t OperationContext::pid_of(std::string_view key) const {
  const Json* v = request.value(key);
  if (!v || !v->is_number()) return 0;
  return helpers::clamped_integer<std::int32_t>(*v).value_or(0);
}

namespace {

// A name an operation gives for an application, compared the way the user
// typed it: trimmed, case- and composition-blind, with or without ".app".
struct WantedApp {
  explicit WantedApp(const std::string& name)
      : identifier(unicode::lower_canonical(unicode::trim_white(name))),
        stem(identifier.ends_with(".app") ? identifier.substr(0, identifier.size() - 4) : identifier) {}
  bool has_identifier(const std::string& bundle) const {
    return !bundle.empty() && unicode::lower_canonical(bundle) == identifier;
  }
  bool has_name(const std::string& name) const { return !name.empty() && unicode::lower_canonical(name) == stem; }
  bool answered_by(const App& app) const { return has_identifier(app.bundle) || (app.regular && has_name(app.name)); }

  std::string identifier;
  std::string stem;
};

}  // namespace

bool app_answers(const std::string& name, const App& app) { return WantedApp(name).answered_by(app); }

std::optional<App> OperationContext::find_app(const std::string& name, std::int32_t pid) {
  const WantedApp wanted(name);
  auto running = platform.workspace.running();
  if (pid >= 1) {
    for (const auto& a : running) {
      if (a.pid == pid) return wanted.answered_by(a) ? std::optional<App>(a) : std::nullopt;
    }
    return std::nullopt;
  }
  if (auto front = platform.workspace.frontmost(); front && wanted.answered_by(*front)) return front;
  for (const auto& a : running) {
    if (wanted.has_identifier(a.bundle)) return a;
  }
  for (const auto& a : running) {
    if (wanted.answered_by(a)) return a;
  }
  return std::nullopt;
}

std::optional<std::string> OperationContext::installed_identifier(const std::string& name) {
  const WantedApp wanted(name);
  auto installed = platform.workspace.installed();
  for (const auto& a : installed) {
    if (wanted.has_identifier(a.bundle)) return a.bundle;
  }
  for (const auto& a : installed) {
    if (wanted.has_name(a.name)) return a.bundle;
  }
  return std::nullopt;
}

bool OperationContext::own_front(const std::optional<App>& app) {
  if (!app) return false;
  return app->pid == platform.workspace.own_pid() || starts_with_any(unicode::lower_canonical(app->bundle), guard);
}

bool OperationContext::is_front(const App& app) {
  auto front = platform.workspace.frontmost();
  return front && front->pid == app.pid;
}

bool OperationContext::has_twin(const App& app) {
  if (app.bundle.empty()) return false;
  for (const auto& a : platform.workspace.running()) {
    if (a.pid != app.pid && unicode::same_text(a.bundle, app.bundle)) return true;
  }
  return false;
}

bool OperationContext::bring_forward(const App& app) {
  if (is_front(app)) return true;
  platform.workspace.activate(app);
  for (int i = 0; i < 15; ++i) {
    pump(0.1);
    if (is_front(app)) return true;
  }
  // A second request, as a raise of its main window; then a longer wait.
  platform.workspace.activate(app);
  for (int i = 0; i < 20; ++i) {
    pump(0.1);
    if (is_front(app)) return true;
  }
  return false;
}

ScreenPoint on_screen(double x, double y, const std::vector<Rect>& displays) {
  double left = std::numeric_limits<std::int16_t>::min(), top = left;
  double right = std::numeric_limits<std::int16_t>::max(), bottom = right;
  if (!displays.empty()) {
    left = top = std::numeric_limits<double>::max();
    right = bottom = std::numeric_limits<double>::lowest();
    for (const auto& d : displays) {
      left = std::min(left, d.x);
      top = std::min(top, d.y);
      right = std::max(right, d.x + d.w - 1);
      bottom = std::max(bottom, d.y + d.h - 1);
    }
  }
  return {std::clamp(x, left, std::max(left, right)), std::clamp(y, top, std::max(top, bottom))};
}

ScreenPoint OperationContext::point() {
  if (!point_)
    point_ = on_screen(request.number("x").value_or(0), request.number("y").value_or(0), platform.screen.displays());
  return *point_;
}

std::optional<std::string> OperationContext::input_target() {
  if (op == "click") {
    auto hit = probe.hit_at(point().x, point().y);
    if (!hit) return std::nullopt;
    return hit->bundle;
  }
  auto front = platform.workspace.frontmost();
  if (!front) return std::nullopt;
  return front->bundle;
}

bool OperationContext::is_protected(const std::string& bundle) const {
  return starts_with_any(unicode::lower_canonical(bundle), protect);
}

bool OperationContext::in_pelorin_app(const App& app) const {
  return (!app.bundle_path.empty() && own_product_path(app.bundle_path)) ||
         (!app.executable_path.empty() && own_product_path(app.executable_path));
}

bool OperationContext::is_protected_app(const std::optional<App>& app) const {
  return app && (is_protected(app->bundle) || in_pelorin_app(*app));
}

std::optional<std::string> OperationContext::protected_at_point(double px, double py) {
  auto front = platform.workspace.frontmost();
  bool front_protected = is_protected_app(front);
  auto running = platform.workspace.running();
  auto app_of = [&](std::int32_t pid) -> std::optional<App> {
    for (const auto& a : running) {
      if (a.pid == pid) return a;
    }
    return std::nullopt;
  };
  if (auto list = platform.screen.windows()) {
    for (const auto& entry : *list) {
      if (!entry.bounds || !entry.bounds->contains(px, py)) continue;
      if (entry.alpha <= 0) continue;
      auto app = entry.pid && *entry.pid > 0 ? app_of(*entry.pid) : std::nullopt;
      if (app) {
        if (is_protected(app->bundle) || in_pelorin_app(*app)) return app->bundle.empty() ? entry.owner : app->bundle;
      } else if (front_protected) {
        return front->bundle;
      }
      if (entry.layer != 0) continue;
      break;
    }
  }
  auto hit = probe.hit_at(px, py);
  if (!hit || hit->pid < 1) {
    // The bare desktop holds no application to protect.
    if (probe.desktop_at(px, py)) return std::nullopt;
    return std::string();
  }
  auto app = app_of(hit->pid);
  if (!app) return std::string();
  if (is_protected(app->bundle) || in_pelorin_app(*app)) return app->bundle;
  return std::nullopt;
}

std::string OperationContext::front_bundle() {
  auto front = platform.workspace.frontmost();
  return front ? front->bundle : "";
}

Json OperationContext::refusal(const std::string& reason) {
  return Json{{"ok", false}, {"refused", reason}, {"at", front_info()}};
}

Json OperationContext::refuse_protected(const std::optional<std::string>& target) {
  Json r = refusal("protected-target");
  r["target"] = target.value_or("");
  return r;
}

Json OperationContext::refuse_moved(const std::string& target, const Json& extra) {
  Json r = refusal("moved");
  r["target"] = target;
  for (auto& [k, v] : extra.items()) r[k] = v;
  return r;
}

Json OperationContext::landed(const Json& extra) {
  pump(0.25);
  Json r = report;
  r["ok"] = true;
  r["after"] = front_info();
  for (auto& [k, v] : extra.items()) r[k] = v;
  return r;
}

bool OperationContext::front_holds() {
  return pin_verdict(
             nullptr, nullptr, request.value("frontPid"), [] { return AtPoint(Unread{}); },
             [this] { return probe.key_pid(); })
      .ok;
}

bool OperationContext::pin_holds(double px, double py) {
  return pin_verdict(
             request.value("atPid"), request.value("atWin"), nullptr, [&] { return probe.window_at_point(px, py); },
             [this] { return probe.key_pid(); })
      .ok;
}

}  // namespace pelorin::remote
