// Watches the X server restack the desktop's top-level windows, for as long
// as it lives, and tells which of the window manager's windows each restack
// moved, with the order after it. A window unmapped for a while keeps its
// place among the others through it (stacking_place.h: follow_restack).
#pragma once

#include <glib.h>

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "platform/x11/xcb_connection.h"

namespace pelorin::framework {

class RestackWatch {
 public:
  // `window`: a window of _NET_CLIENT_LIST_STACKING; `now`: those windows
  // bottom first, as the X server stacks their frames after the restack.
  using Restacked = std::function<void(std::uint32_t window, const std::vector<std::uint32_t>& now)>;

  // Watches on the main context from now on; watches nothing without an X
  // server.
  explicit RestackWatch(Restacked restacked);
  ~RestackWatch();
  RestackWatch(const RestackWatch&) = delete;
  RestackWatch& operator=(const RestackWatch&) = delete;

 private:
  static gboolean readable(gint fd, GIOCondition condition, gpointer self);
  static gboolean take_more(gpointer self);
  void take_events();
  void follow(const std::vector<std::uint32_t>& restacked);

  Restacked restacked_;
  x11::XcbConnection events_;
  // The order's reads: replies read on events_ would leave the events read
  // with them queued, with nothing to wake the watch for them.
  x11::XcbConnection reads_;
  guint readable_source_ = 0;
  guint more_source_ = 0;
  // Each top-level window's sibling just below it, as the X server last told
  // it: a window moved or resized keeps it, a window restacked does not.
  std::unordered_map<std::uint32_t, std::uint32_t> below_;
};

}  // namespace pelorin::framework
