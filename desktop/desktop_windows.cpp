#include "desktop/desktop_windows.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace pelorin::desktop {

namespace {

struct Connection {
  xcb_connection_t* c = nullptr;
  xcb_window_t root = 0;
  Connection() {
    int screen_number = 0;
    c = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(c)) return;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
    if (it.rem) root = it.data->root;
  }
  ~Connection() {
    if (c) xcb_disconnect(c);
  }
  bool ok() const { return c && !xcb_connection_has_error(c) && root; }

  xcb_atom_t atom(const char* name) {
    auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(xcb_intern_atom_reply(c, cookie, nullptr),
                                                                         &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }

  // A 32-bit property as a list of values; empty on any error.
  std::vector<std::uint32_t> property(xcb_window_t window, const char* name, xcb_atom_t type) {
    auto cookie = xcb_get_property(c, 0, window, atom(name), type, 0, 1024);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(c, cookie, nullptr), &std::free);
    if (!reply || reply->format != 32) return {};
    auto* values = static_cast<std::uint32_t*>(xcb_get_property_value(reply.get()));
    int count = xcb_get_property_value_length(reply.get()) / 4;
    return std::vector<std::uint32_t>(values, values + count);
  }

  std::optional<xcb_window_t> active() {
    auto value = property(root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
    if (value.empty() || value[0] == 0) return std::nullopt;
    return value[0];
  }
};

}  // namespace

std::optional<ActiveWindow> active_window() {
  Connection x;
  if (!x.ok()) return std::nullopt;
  auto window = x.active();
  if (!window) return std::nullopt;
  ActiveWindow result{*window, std::nullopt};
  auto pid = x.property(*window, "_NET_WM_PID", XCB_ATOM_CARDINAL);
  if (!pid.empty()) result.pid = static_cast<pid_t>(pid[0]);
  return result;
}

std::optional<ActiveWindowGeometry> active_window_geometry() {
  Connection x;
  if (!x.ok()) return std::nullopt;
  auto window = x.active();
  if (!window) return std::nullopt;
  std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
      xcb_get_window_attributes_reply(x.c, xcb_get_window_attributes(x.c, *window), nullptr), &std::free);
  if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) return std::nullopt;
  std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
      xcb_get_geometry_reply(x.c, xcb_get_geometry(x.c, *window), nullptr), &std::free);
  std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> origin(
      xcb_translate_coordinates_reply(x.c, xcb_translate_coordinates(x.c, *window, x.root, 0, 0), nullptr),
      &std::free);
  if (!geometry || !origin) return std::nullopt;
  ActiveWindowGeometry result{double(origin->dst_x), double(origin->dst_y), double(geometry->width),
                              double(geometry->height), false};
  xcb_atom_t above = x.atom("_NET_WM_STATE_ABOVE");
  for (std::uint32_t state : x.property(*window, "_NET_WM_STATE", XCB_ATOM_ATOM)) {
    if (state == above) result.above = true;
  }
  return result;
}

void request_activation(std::uint32_t window) {
  Connection x;
  if (!x.ok()) return;
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = x.atom("_NET_ACTIVE_WINDOW");
  event.data.data32[0] = 2;  // source: a pager, which window managers obey
  event.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(x.c, 0, x.root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
  xcb_flush(x.c);
}

}  // namespace pelorin::desktop
