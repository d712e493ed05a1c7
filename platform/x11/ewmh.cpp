/*
 * Reads EWMH and ICCCM properties of the root and client windows through XcbConnection helpers,
 * and sends client messages to the window manager. Each query returns none or empty when its
 * property is missing, so a window that vanished reads as unset. Each request function builds one
 * 32-bit client message through send_to_window_manager; they differ in the data words and in
 * whether they flush.
 */
#include "platform/x11/ewmh.h"

#include <cstdlib>
#include <memory>

namespace pelorin::x11 {

// The caller must free an xcb reply with free, so each reply is held in a unique_ptr whose deleter
// is std::free.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

std::optional<xcb_window_t> active_window(XcbConnection& x) {
  auto value = x.cardinals(x.root(), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
  // A zero window in _NET_ACTIVE_WINDOW means that no window is active, so it reads as none.
  if (value.empty() || value[0] == 0) return std::nullopt;
  return value[0];
}

std::vector<xcb_window_t> client_list_stacking(XcbConnection& x) {
  return x.cardinals(x.root(), "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW);
}

std::optional<pid_t> window_pid(XcbConnection& x, xcb_window_t window) {
  auto pid = x.cardinals(window, "_NET_WM_PID", XCB_ATOM_CARDINAL);
  // Zero, and any value above the largest positive 32-bit int, is rejected, so the cast always
  // yields a positive pid.
  if (pid.empty() || pid[0] == 0 || pid[0] > 0x7fffffffu) return std::nullopt;
  return static_cast<pid_t>(pid[0]);
}

std::optional<std::string> window_title(XcbConnection& x, xcb_window_t window) {
  if (auto t = x.text(window, x.atom("_NET_WM_NAME"), x.atom("UTF8_STRING"))) return t;
  return x.text(window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY);
}

std::optional<std::string> window_class(XcbConnection& x, xcb_window_t window) {
  auto both = x.text(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
  if (!both) return std::nullopt;
  // WM_CLASS holds two NUL-terminated strings, instance then class. Without a first NUL there is
  // no class part. For example, "xterm\0XTerm\0" gives "XTerm".
  auto nul = both->find('\0');
  if (nul == std::string::npos) return std::nullopt;
  auto cls = both->substr(nul + 1);
  if (auto end = cls.find('\0'); end != std::string::npos) cls.resize(end);
  return cls;
}

std::optional<Frame> window_frame(XcbConnection& x, xcb_window_t window) {
  auto* c = x.get();
  // All three requests go out before any reply is awaited, so their round trips overlap instead of
  // adding up.
  auto attributes_cookie = xcb_get_window_attributes(c, window);
  auto geometry_cookie = xcb_get_geometry(c, window);
  auto origin_cookie = xcb_translate_coordinates(c, window, x.root(), 0, 0);
  Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(c, attributes_cookie, nullptr),
                                                      &std::free);
  Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometry_cookie, nullptr), &std::free);
  Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(c, origin_cookie, nullptr),
                                                  &std::free);
  // A window that is unmapped or not viewable gives none, and so does any failed request, such as
  // one made after the window was destroyed.
  if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE || !geometry || !origin) return std::nullopt;
  // translate_coordinates gives the window's origin in root coordinates. The geometry reply alone
  // is relative to the parent window.
  return Frame{double(origin->dst_x), double(origin->dst_y), double(geometry->width), double(geometry->height)};
}

bool window_has_state(XcbConnection& x, xcb_window_t window, const char* state_name) {
  xcb_atom_t wanted = x.atom(state_name);
  for (std::uint32_t state : x.cardinals(window, "_NET_WM_STATE", XCB_ATOM_ATOM)) {
    if (state == wanted) return true;
  }
  return false;
}

std::optional<std::uint32_t> window_workspace(XcbConnection& x, xcb_window_t window) {
  auto value = x.cardinals(window, "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL);
  if (value.empty()) return std::nullopt;
  return value[0];
}

std::optional<std::string> window_type(XcbConnection& x, xcb_window_t window) {
  auto types = x.cardinals(window, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM);
  if (types.empty()) return std::nullopt;
  // Only the first type is named, and fetching its name takes one more round trip.
  Reply<xcb_get_atom_name_reply_t> name(xcb_get_atom_name_reply(x.get(), xcb_get_atom_name(x.get(), types[0]), nullptr),
                                        &std::free);
  if (!name) return std::nullopt;
  return std::string(xcb_get_atom_name_name(name.get()), static_cast<std::size_t>(xcb_get_atom_name_name_length(name.get())));
}

void send_to_window_manager(XcbConnection& x, xcb_window_t window, const char* type, std::uint32_t data0,
                            std::uint32_t data1) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = x.atom(type);
  event.data.data32[0] = data0;
  event.data.data32[1] = data1;
  // Propagate is false, and the mask is substructure redirect plus substructure notify on the
  // root, the mask that EWMH requests are sent with.
  xcb_send_event(x.get(), 0, x.root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
}

namespace {

constexpr std::uint32_t kSourceApplication = 1;
constexpr std::uint32_t kSourcePager = 2;  // window managers obey a pager

}  // namespace

void request_activation(XcbConnection& x, xcb_window_t window) {
  // For _NET_ACTIVE_WINDOW the second word is a timestamp, and XCB_CURRENT_TIME (0) leaves it
  // unspecified.
  send_to_window_manager(x, window, "_NET_ACTIVE_WINDOW", kSourcePager, XCB_CURRENT_TIME);
  xcb_flush(x.get());
}

void request_workspace(XcbConnection& x, xcb_window_t window, std::uint32_t workspace) {
  send_to_window_manager(x, window, "_NET_WM_DESKTOP", workspace, kSourceApplication);
}

void request_state(XcbConnection& x, xcb_window_t window, const char* state_name) {
  constexpr std::uint32_t kAdd = 1;
  // data0 is the action (1 adds the state) and data1 is the state atom; no second state is given.
  send_to_window_manager(x, window, "_NET_WM_STATE", kAdd, x.atom(state_name));
}

void request_raise(XcbConnection& x, xcb_window_t window) {
  // No sibling; the third value, the stack mode, is 0: Above.
  static_assert(XCB_STACK_MODE_ABOVE == 0);
  // data0 is the source and data1 the sibling (none). The zero-initialised event supplies the
  // stack-mode word.
  send_to_window_manager(x, window, "_NET_RESTACK_WINDOW", kSourcePager, XCB_WINDOW_NONE);
}

}  // namespace pelorin::x11
