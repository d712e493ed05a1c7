#include "desktop/framework/stacking_place.h"

#include <algorithm>

namespace pelorin::framework {

namespace {

Layer layer_of(const Stacking& stacking, std::uint32_t window) {
  auto known = stacking.layers.find(window);
  return known == stacking.layers.end() ? Layer::normal : known->second;
}

bool listed(const Stacking& stacking, std::uint32_t window) {
  return std::find(stacking.windows.begin(), stacking.windows.end(), window) != stacking.windows.end();
}

}  // namespace

std::optional<std::vector<std::uint32_t>> windows_raised_back(std::uint32_t self, const Stacking& held,
                                                              const Stacking& now) {
  auto self_at = std::find(held.windows.begin(), held.windows.end(), self);
  if (self_at == held.windows.end()) return std::nullopt;
  // Each window of the held list: whether it stood above `self`.
  std::unordered_map<std::uint32_t, bool> was_above;
  for (auto it = held.windows.begin(); it != held.windows.end(); ++it) {
    if (*it != self) was_above.emplace(*it, it > self_at);
  }
  bool activated_since = now.active && now.active != held.active;
  auto stays_below = [&](std::uint32_t window) {
    auto known = was_above.find(window);
    return known != was_above.end() && !known->second && !(activated_since && window == *now.active);
  };
  // Its layer as the window manager has it now; as it was when held while it
  // is not listed again yet.
  Layer layer = layer_of(listed(now, self) ? now : held, self);
  // From the top down to the first window that stays below it.
  std::vector<std::uint32_t> raised;
  for (auto it = now.windows.rbegin(); it != now.windows.rend(); ++it) {
    if (*it == self || layer_of(now, *it) != layer) continue;
    if (stays_below(*it)) break;
    if (raised.size() == kMaxRaisedBack) return std::nullopt;
    raised.push_back(*it);
  }
  std::reverse(raised.begin(), raised.end());
  return raised;
}

}  // namespace pelorin::framework
