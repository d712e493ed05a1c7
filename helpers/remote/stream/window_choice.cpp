/*
 * Chooses which window of the shared application the stream shows, and which display a rectangle
 * lies on, as pure functions over the lists the caller passes in.
 */
#include "helpers/remote/stream/window_choice.h"

#include "common/unicode_text.h"

namespace pelorin::remote::stream {

std::optional<WindowEntry> choose_window(const std::vector<WindowEntry>& windows, std::string_view app,
                                         std::uint32_t preferred, const BundleOf& bundle_of) {
  const WindowEntry* best = nullptr;
  for (const auto& w : windows) {
    if (!w.pid || w.layer != 0 || !w.bounds) continue;
    if (w.bounds->w < kMinSharedSide || w.bounds->h < kMinSharedSide) continue;
    if (app.empty() || !unicode::same_text(bundle_of(*w.pid), app)) continue;
    // A preferred match returns at once, even when a larger window was already seen.
    if (preferred != 0 && w.id == preferred) return w;
    // Only a strictly larger area replaces the best, so of equal areas the earlier, frontmost
    // window stays.
    if (!best || w.bounds->w * w.bounds->h > best->bounds->w * best->bounds->h) best = &w;
  }
  if (!best) return std::nullopt;
  return *best;
}

std::optional<std::size_t> display_of(const Rect& r, const std::vector<Rect>& displays) {
  if (displays.empty()) return std::nullopt;
  double mx = r.x + r.w / 2, my = r.y + r.h / 2;
  for (std::size_t i = 0; i < displays.size(); ++i) {
    if (displays[i].contains(mx, my)) return i;
  }
  // A rectangle whose midpoint is off every display falls back to the first display.
  return 0;
}

}  // namespace pelorin::remote::stream
