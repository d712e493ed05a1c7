// Which window of the shared application the stream shows, and which display
// a rectangle is on. Pure: the streamer passes the current window list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "helpers/remote/pins.h"
#include "helpers/remote/platform.h"

namespace pelorin::remote::stream {

// Windows smaller than this on either side are never shared (tool tips, palettes).
inline constexpr double kMinSharedSide = 80;

// Among `windows` (front to back), the ones of the application `app` (by the
// identifier `bundle_of` gives for the owning pid) in layer 0 with a known
// frame of at least 80 x 80: the one with id `preferred` when it is among them,
// else the largest, the frontmost of equal areas. None when no window qualifies.
std::optional<WindowEntry> choose_window(const std::vector<WindowEntry>& windows, std::string_view app,
                                         std::uint32_t preferred, const BundleOf& bundle_of);

// The index of the first display containing the rectangle's midpoint, else
// the first display; none when there are no displays.
std::optional<std::size_t> display_of(const Rect& r, const std::vector<Rect>& displays);

}  // namespace pelorin::remote::stream
