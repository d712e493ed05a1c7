// A connection of our own to the X server over xcb, for window-manager
// queries. Errors (a window that vanished) come back as empty answers, never
// through a process-wide handler, so this is safe inside a GTK program and on
// any thread that owns the connection.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace pelorin::x11 {

class XcbConnection {
 public:
  // Connects to $DISPLAY (or `display` when given).
  explicit XcbConnection(const char* display = nullptr);
  ~XcbConnection();
  XcbConnection(const XcbConnection&) = delete;
  XcbConnection& operator=(const XcbConnection&) = delete;

  bool ok() const { return c_ && !xcb_connection_has_error(c_) && root_; }
  xcb_connection_t* get() const { return c_; }
  xcb_window_t root() const { return root_; }
  std::uint16_t screen_width() const { return width_; }
  std::uint16_t screen_height() const { return height_; }

  // The atom of `name` (cached); XCB_ATOM_NONE on error.
  xcb_atom_t atom(const char* name);
  // A 32-bit property as a list of values; empty on any error.
  std::vector<std::uint32_t> cardinals(xcb_window_t window, const char* name, xcb_atom_t type);
  // An 8-bit property's bytes (text properties); none on any error or when unset.
  std::optional<std::string> text(xcb_window_t window, xcb_atom_t property, xcb_atom_t type);

 private:
  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
  std::uint16_t width_ = 0, height_ = 0;
  std::unordered_map<std::string, xcb_atom_t> atoms_;
};

}  // namespace pelorin::x11
