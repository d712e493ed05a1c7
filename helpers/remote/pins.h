// What lies at a screen point (window list and accessibility element) and
// whether the caller's pins ("atPid", "atWin", "frontPid") still hold. The
// decisions are pure functions; the probes are passed in.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/json.h"
#include "helpers/remote/platform.h"

namespace pelorin::remote {

struct WinFacts {
  std::int32_t pid = 0;
  std::string bundle;
  std::string owner;
  int layer = 0;
  double alpha = 1.0;
  Rect rect;
  std::int64_t num = 0;
  std::string name;
};

struct Hit {
  std::int32_t pid = 0;
  std::int64_t win = 0;
  std::string bundle;
  bool operator==(const Hit&) const = default;
};

struct AtWindow {
  std::int32_t pid = 0;
  std::string bundle;
  std::int64_t num = 0;
  bool operator==(const AtWindow&) const = default;
};
struct Unread {
  bool operator==(const Unread&) const = default;
};
struct Desktop {
  bool operator==(const Desktop&) const = default;
};
using AtPoint = std::variant<AtWindow, Unread, Desktop>;

struct PinBad {
  bool operator==(const PinBad&) const = default;
};
// absent: nullopt inside; bad: PinBad; value: the integer.
using PinArg = std::variant<std::monostate, std::int64_t, PinBad>;

struct PinVerdict {
  bool ok = true;
  std::string why;
  bool pinned = false;
  bool pinned_window = false;
  bool operator==(const PinVerdict&) const = default;
};

// `bundle_of` gives the identifier of the running application of a pid ("" when none).
using BundleOf = std::function<std::string(std::int32_t)>;

std::optional<WinFacts> win_facts_of(const WindowEntry& entry, double x, double y, const BundleOf& bundle_of);
std::optional<WinFacts> list_pick(const std::vector<WinFacts>& windows);
bool is_menu_bar(const WinFacts& w);
// The hit at a point: the accessibility element's when there is one, else
// the top window of those covering the point (programs without accessibility
// are hit too); none when no window with a known process covers it.
std::optional<Hit> hit_or_top(const std::optional<Hit>& element, const std::vector<WinFacts>& covering);
// What lies at the point. Nothing covering it (the list leaves desktop
// backgrounds out) is the desktop.
AtPoint top_of(const std::optional<std::vector<WinFacts>>& windows, double x, double y, const std::optional<Hit>& hit);

PinArg pin_arg(const json::Json* value);
bool pin_decision(const AtPoint& at, std::optional<std::int64_t> at_pid, std::optional<std::int64_t> at_win);
bool front_decision(std::int32_t key_pid, std::optional<std::int64_t> front_pid);

// `window_at` and `key_pid` are called only when a pin needs them.
PinVerdict pin_verdict(const json::Json* at_pid, const json::Json* at_win, const json::Json* front_pid,
                       const std::function<AtPoint()>& window_at, const std::function<std::int32_t()>& key_pid);

// The probes on a platform.
class PointProbe {
 public:
  explicit PointProbe(Platform& platform) : platform_(platform) {}
  std::optional<std::vector<WinFacts>> windows_at(double x, double y);
  // hit_or_top of the accessibility element at the point and the windows there.
  std::optional<Hit> hit_at(double x, double y);
  AtPoint window_at_point(double x, double y);
  // The window list can be read and no window covers the point.
  bool desktop_at(double x, double y);
  // (pid, bundle) of the window at the point; none for unread and desktop.
  std::optional<std::pair<std::int32_t, std::string>> top_at_point(double x, double y);
  std::int32_t key_pid();
  std::string bundle_of(std::int32_t pid);

 private:
  Platform& platform_;
};

}  // namespace pelorin::remote
