// The place in the stacking order that a window unmapped for a while (held
// hidden) gets back. Mapped again, it is a new window to the window manager,
// which stacks it as it stacks any new window (openbox: on top of the others,
// above the window that has the focus). Window managers honour raising a
// window, but not all honour a request to stand beside a given sibling
// (openbox takes "below that one" for "at the bottom"). So the window is
// raised, and then the windows that are to stand above it are raised again,
// lowest first, which keeps their order among themselves.
//
// The window's place is taken from the stacking order when it was held: the
// windows above it then stay above it. So do the windows that have come
// since, the window activated since (raised by the user), and every window
// now above one of those (raised since too). The rest stay below it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace pelorin::framework {

// What the window manager publishes: its managed windows, bottom first
// (_NET_CLIENT_LIST_STACKING), and the active window.
struct Stacking {
  std::vector<std::uint32_t> windows;
  std::optional<std::uint32_t> active;
};

// A place is given back by raising at most this many windows; a longer list
// (no desktop has so many windows above one) is not followed.
inline constexpr std::size_t kMaxRaisedBack = 256;

// The windows to raise, lowest first, after raising `self`, for `self` to
// stand where it stood in `held` within the windows of `now`. None when its
// place is not known (it was not in the list when held) or more than
// kMaxRaisedBack windows would be raised: then it is left where the window
// manager puts it.
std::optional<std::vector<std::uint32_t>> windows_raised_back(std::uint32_t self, const Stacking& held,
                                                              const Stacking& now);

}  // namespace pelorin::framework
