#include "desktop/framework/stacking_place.h"

#include <algorithm>
#include <unordered_set>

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

void follow_restack(Stacking& held, std::uint32_t self, std::uint32_t window, const std::vector<std::uint32_t>& now) {
  auto& order = held.windows;
  auto at = std::find(order.begin(), order.end(), window);
  auto now_at = std::find(now.begin(), now.end(), window);
  if (window == self || at == order.end() || now_at == now.end()) return;
  std::unordered_set<std::uint32_t> in_held(order.begin(), order.end());
  std::unordered_set<std::uint32_t> in_now(now.begin(), now.end());
  // The windows of both lists below it, before and after.
  std::unordered_set<std::uint32_t> below_before;
  for (auto it = order.begin(); it != at; ++it) {
    if (*it != self && in_now.contains(*it)) below_before.insert(*it);
  }
  std::size_t below_after = 0;
  bool raised_past = false;
  for (auto it = now.begin(); it != now_at; ++it) {
    if (*it == self || !in_held.contains(*it)) continue;
    ++below_after;
    raised_past = raised_past || !below_before.contains(*it);
  }
  if (!raised_past && below_after == below_before.size()) return;  // its place among them is the same
  order.erase(at);
  if (raised_past) {
    // Just below the first window of both lists above it now.
    auto above = std::find_if(now_at + 1, now.end(),
                              [&](std::uint32_t w) { return w != self && w != window && in_held.contains(w); });
    auto to = above == now.end() ? order.end() : std::find(order.begin(), order.end(), *above);
    order.insert(to, window);
  } else {
    // Just above the last window of both lists below it now.
    auto below = std::find_if(std::make_reverse_iterator(now_at), now.rend(),
                              [&](std::uint32_t w) { return w != self && w != window && in_held.contains(w); });
    auto to = below == now.rend() ? order.begin() : std::find(order.begin(), order.end(), *below) + 1;
    order.insert(to, window);
  }
}

}  // namespace pelorin::framework
