#include "desktop/framework/restack_watch.h"

#include <glib-unix.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>

#include "platform/x11/ewmh.h"

namespace pelorin::framework {

namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// Events taken in one turn of the main loop; the rest in the next turns, so
// that a program flooding the server with restacks never holds up the shell.
constexpr int kEventsATurn = 512;
// A window manager frames a window in a window or two of its own.
constexpr int kMaxFrameDepth = 8;

// The managed windows by the top-level window that holds each (its frame,
// or itself when it is not framed), read a level of the tree at a time.
std::unordered_map<std::uint32_t, std::uint32_t> clients_by_top_level(x11::XcbConnection& x,
                                                                      const std::vector<std::uint32_t>& clients) {
  std::unordered_map<std::uint32_t, std::uint32_t> out;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> walking;  // client, a window holding it
  for (auto client : clients) walking.emplace_back(client, client);
  for (int depth = 0; depth < kMaxFrameDepth && !walking.empty(); ++depth) {
    std::vector<xcb_query_tree_cookie_t> cookies;
    for (const auto& [client, window] : walking) cookies.push_back(xcb_query_tree(x.get(), window));
    std::vector<std::pair<std::uint32_t, std::uint32_t>> next;
    for (std::size_t i = 0; i < walking.size(); ++i) {
      Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x.get(), cookies[i], nullptr), &std::free);
      if (!tree) continue;  // gone
      if (tree->parent == x.root()) {
        out.emplace(walking[i].second, walking[i].first);
      } else if (tree->parent != XCB_WINDOW_NONE) {
        next.emplace_back(walking[i].first, tree->parent);
      }
    }
    walking = std::move(next);
  }
  return out;
}

// The top-level windows, bottom first.
std::vector<std::uint32_t> top_levels(x11::XcbConnection& x) {
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x.get(), xcb_query_tree(x.get(), x.root()), nullptr),
                                     &std::free);
  if (!tree) return {};
  auto* children = xcb_query_tree_children(tree.get());
  return {children, children + xcb_query_tree_children_length(tree.get())};
}

}  // namespace

RestackWatch::RestackWatch(Restacked restacked) : restacked_(std::move(restacked)) {
  if (!events_.ok()) return;
  // Any number of clients may take the notices of the root's children.
  const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(events_.get(), events_.root(), XCB_CW_EVENT_MASK, &mask);
  xcb_flush(events_.get());
  readable_source_ = g_unix_fd_add(xcb_get_file_descriptor(events_.get()), G_IO_IN, readable, this);
}

RestackWatch::~RestackWatch() {
  if (readable_source_) g_source_remove(readable_source_);
  if (more_source_) g_source_remove(more_source_);
}

gboolean RestackWatch::readable(gint, GIOCondition, gpointer self) {
  auto& watch = *static_cast<RestackWatch*>(self);
  if (xcb_connection_has_error(watch.events_.get())) {  // the server went: nothing more comes
    watch.readable_source_ = 0;
    return G_SOURCE_REMOVE;
  }
  watch.take_events();
  return G_SOURCE_CONTINUE;
}

gboolean RestackWatch::take_more(gpointer self) {
  auto& watch = *static_cast<RestackWatch*>(self);
  watch.more_source_ = 0;
  watch.take_events();
  return G_SOURCE_REMOVE;
}

void RestackWatch::take_events() {
  std::vector<std::uint32_t> restacked;
  int taken = 0;
  for (; taken < kEventsATurn; ++taken) {
    Reply<xcb_generic_event_t> event(xcb_poll_for_event(events_.get()), &std::free);
    if (!event) break;
    switch (event->response_type & 0x7f) {
      case XCB_CONFIGURE_NOTIFY: {
        auto* configured = reinterpret_cast<xcb_configure_notify_event_t*>(event.get());
        if (configured->event != events_.root() || configured->window == events_.root()) break;
        auto [known, fresh] = below_.try_emplace(configured->window, configured->above_sibling);
        if (!fresh && known->second == configured->above_sibling) break;  // moved or resized
        known->second = configured->above_sibling;
        restacked.push_back(configured->window);
        break;
      }
      case XCB_DESTROY_NOTIFY:
        below_.erase(reinterpret_cast<xcb_destroy_notify_event_t*>(event.get())->window);
        break;
      case XCB_REPARENT_NOTIFY:
        below_.erase(reinterpret_cast<xcb_reparent_notify_event_t*>(event.get())->window);
        break;
      default:
        break;
    }
  }
  // Events xcb has already read in wake nothing up: the next turn takes them.
  if (taken == kEventsATurn && !more_source_) more_source_ = g_idle_add(take_more, this);
  if (!restacked.empty()) follow(restacked);
}

// The order is read afresh after the events (the X server's stacking of the
// frames, which the notices come from; the window manager's own list may not
// be written yet), on the watch's second connection, so that no event waits
// unseen in the first one's queue.
void RestackWatch::follow(const std::vector<std::uint32_t>& restacked) {
  x11::XcbConnection& x = reads_;
  if (!x.ok()) return;
  auto clients = clients_by_top_level(x, x11::client_list_stacking(x));
  std::vector<std::uint32_t> now;
  for (auto top_level : top_levels(x)) {
    if (auto client = clients.find(top_level); client != clients.end()) now.push_back(client->second);
  }
  std::vector<std::uint32_t> told;
  for (auto top_level : restacked) {
    auto client = clients.find(top_level);
    if (client == clients.end() || std::find(told.begin(), told.end(), client->second) != told.end()) continue;
    told.push_back(client->second);
    restacked_(client->second, now);
  }
}

}  // namespace pelorin::framework
