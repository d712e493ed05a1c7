#include "platform/x11/xcb_connection.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace pelorin::x11 {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

XcbConnection::XcbConnection(const char* display) {
  int screen_number = 0;
  c_ = xcb_connect(display, &screen_number);
  if (xcb_connection_has_error(c_)) return;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c_));
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  if (it.rem) {
    root_ = it.data->root;
    width_ = it.data->width_in_pixels;
    height_ = it.data->height_in_pixels;
  }
}

XcbConnection::~XcbConnection() {
  if (c_) xcb_disconnect(c_);
}

xcb_atom_t XcbConnection::atom(const char* name) {
  if (auto it = atoms_.find(name); it != atoms_.end()) return it->second;
  auto cookie = xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c_, cookie, nullptr), &std::free);
  xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  if (reply) atoms_.emplace(name, a);
  return a;
}

std::vector<std::uint32_t> XcbConnection::cardinals(xcb_window_t window, const char* name, xcb_atom_t type) {
  auto cookie = xcb_get_property(c_, 0, window, atom(name), type, 0, 1 << 16);
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c_, cookie, nullptr), &std::free);
  if (!reply || reply->format != 32) return {};
  auto* values = static_cast<std::uint32_t*>(xcb_get_property_value(reply.get()));
  int count = xcb_get_property_value_length(reply.get()) / 4;
  return std::vector<std::uint32_t>(values, values + count);
}

std::optional<std::string> XcbConnection::text(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
  auto cookie = xcb_get_property(c_, 0, window, property, type, 0, 1 << 14);
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c_, cookie, nullptr), &std::free);
  if (!reply || reply->format != 8 || reply->type == XCB_ATOM_NONE) return std::nullopt;
  auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
  return std::string(bytes, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

}  // namespace pelorin::x11
