#include "desktop/framework/stacking_place.h"

#include <algorithm>
#include <unordered_map>

namespace pelorin::framework {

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
  auto stays_above = [&](std::uint32_t window) {
    auto known = was_above.find(window);
    return known == was_above.end() || known->second || (activated_since && window == *now.active);
  };
  std::vector<std::uint32_t> raised;
  bool above = false;
  for (std::uint32_t window : now.windows) {
    if (window == self) continue;
    above = above || stays_above(window);
    if (!above) continue;
    if (raised.size() == kMaxRaisedBack) return std::nullopt;
    raised.push_back(window);
  }
  return raised;
}

}  // namespace pelorin::framework
