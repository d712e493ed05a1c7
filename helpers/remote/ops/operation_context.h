// The context of one operation on applications and input (hit, front, click,
// key, type, unlock): its request and platform, the lists that guard it, the
// peek report being written and the probe of what lies at a point, with the
// lookups, checks and result objects these operations share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "helpers/common/request.h"
#include "helpers/remote/pins.h"
#include "helpers/remote/platform.h"

namespace pelorin::remote {

struct ScreenPoint {
  double x = 0, y = 0;
  bool operator==(const ScreenPoint&) const = default;
};

// (`x`, `y`) taken to the nearest point of the screen, the bounding box of
// `displays` (of X's 16-bit coordinates when none are known): a point beyond
// an edge lands on the edge, as the pointer does, and never wraps around.
ScreenPoint on_screen(double x, double y, const std::vector<Rect>& displays);

struct OperationContext {
  OperationContext(const helpers::Request& r, Platform& p, std::string operation, bool is_peek);

  const helpers::Request& request;
  Platform& platform;
  std::string op;
  bool peek = false;
  std::vector<std::string> guard, protect;  // lowercased, empties dropped
  json::Json report = json::Json::object();
  PointProbe probe;

  // Posts the input made so far, then waits `seconds` letting events arrive.
  void pump(double seconds);
  void sleep_ms(int ms);

  json::Json front_info();
  std::int32_t pid_of(std::string_view key) const;
  std::optional<App> find_app(const std::string& name, std::int32_t pid);
  // The identifier of the installed application that answers to `name`: by
  // identifier first, else by its name (with or without ".app"); none when none does.
  std::optional<std::string> installed_identifier(const std::string& name);
  bool own_front(const std::optional<App>& app);
  bool is_front(const App& app);
  bool has_twin(const App& app);
  bool bring_forward(const App& app);
  // The identifier of the application input would reach; none when unknown.
  std::optional<std::string> input_target();
  bool is_protected(const std::string& bundle) const;
  bool in_pelorin_app(const App& app) const;
  bool is_protected_app(const std::optional<App>& app) const;
  std::optional<std::string> protected_at_point(double x, double y);
  std::string front_bundle();
  // The request's click point ("x", "y", 0 when missing) on the screen, so
  // that the checks judge the very point that is clicked.
  ScreenPoint point();

  json::Json refusal(const std::string& reason);
  json::Json refuse_protected(const std::optional<std::string>& target);
  json::Json refuse_moved(const std::string& target, const json::Json& extra = json::Json::object());
  json::Json landed(const json::Json& extra = json::Json::object());

  // The pins at the time of the call (for front_holds and pin_holds).
  bool front_holds();
  bool pin_holds(double x, double y);

 private:
  std::optional<ScreenPoint> point_;
};

// Lowercased strings of a request list, empty ones dropped.
std::vector<std::string> lowered_list(const helpers::Request& request, std::string_view key);

// Whether an application answers to `name` (identifier, or its program name with or without ".app").
bool app_answers(const std::string& name, const App& app);

// Whether `lowered` is not empty and starts with one of `prefixes` (a guard,
// protect or refuse list).
bool starts_with_any(const std::string& lowered, const std::vector<std::string>& prefixes);

}  // namespace pelorin::remote
