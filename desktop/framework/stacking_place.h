// The place in the stacking order that a window unmapped for a while (held
// hidden) gets back. Mapped again, it is a new window to the window manager,
// which stacks it as it stacks any new window (openbox: on top of the others,
// above the window that has the focus). Window managers honour raising a
// window, but not all honour a request to stand beside a given sibling
// (openbox takes "below that one" for "at the bottom"). So the window is
// raised, and then the windows that are to stand above it are raised again,
// lowest first, which keeps their order among themselves; those raised are
// the windows above a cut in today's list, so the order of the others stays
// as the user left it.
//
// The window manager stacks each window within its layer (windows kept below,
// ordinary windows, windows kept above), so only the windows of the layer of
// the window given back count; the others are neither raised nor looked at.
// A window of that layer that stood below it when it was held, and has not
// been activated since, stays below it: the cut lies just above the highest
// of those. Every window over the cut stays above it: the windows above it
// then, the windows come since, the window activated since (raised by the
// user). A window that stood above it but now stands below one that stays
// below it was lowered by the user, and stays below it too.
//
// The two lists alone cannot tell a window raised over another from that
// other lowered under it: `B self A` becomes `A B` either way. So the held
// list is kept as it would be had the window stayed mapped, as the window
// manager restacks each window during the hold (follow_restack).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace pelorin::framework {

// The layers a window manager stacks windows in, bottom first; a window is
// raised only among the windows of its layer.
enum class Layer { below, normal, above };

// What the window manager publishes: its managed windows, bottom first
// (_NET_CLIENT_LIST_STACKING), and the active window; with the layer of each
// window not in the normal one.
struct Stacking {
  std::vector<std::uint32_t> windows;
  std::optional<std::uint32_t> active;
  std::unordered_map<std::uint32_t, Layer> layers;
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

// Keeps `held` as it would be had `self` stayed mapped, now that the window
// manager has restacked `window`: `now` is the order after that, bottom
// first. A window raised past others is raised past `self` too wherever
// `self` stood among them (a window raised to the top goes over it), and a
// window lowered is lowered past it likewise. A window whose place among the
// others did not change (moved or resized), `self`, and a window not in
// `held` (come since: the rules above place it) leave `held` as it is.
void follow_restack(Stacking& held, std::uint32_t self, std::uint32_t window, const std::vector<std::uint32_t>& now);

}  // namespace pelorin::framework
