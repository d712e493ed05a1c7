/*
 * Watches X input on its own Xlib connection and thread, so the focus watcher can tell how long
 * each kind of input has been idle and when the active window changes. open() checks for XInput 2
 * and reads the modifier keycodes. It selects root-window property changes and raw key and button
 * events from all master devices, then seeds an IdleClock with the server's own idle time. start()
 * runs State::run on a thread that stamps the IdleClock's atomic fields as raw events arrive,
 * while readers on other threads only load those atomics.
 */
#include "helpers/focuswatch/x11_input_watch.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/sync.h>

#include <cstring>
#include <set>
#include <string>

#include "platform/x11/xlib_display.h"

namespace pelorin::focuswatch {
namespace {

// Buttons 4 to 7 are the scroll wheel's, not presses of a mouse button.
bool is_wheel(int button) { return button >= 4 && button <= 7; }

// How long the server has had no input at all, from the XSync IDLETIME
// counter; zero when the server has no such counter.
std::chrono::milliseconds server_idle_time(Display* d) {
  // Both the extension query and XSyncInitialize must succeed before the counter list can be used;
  // if either fails the result is zero, so input is treated as having just happened.
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XSyncQueryExtension(d, &event_base, &error_base) || !XSyncInitialize(d, &major, &minor)) return {};
  int n = 0;
  XSyncSystemCounter* counters = XSyncListSystemCounters(d, &n);
  std::chrono::milliseconds idle{};
  for (int i = 0; i < n; ++i) {
    if (std::strcmp(counters[i].name, "IDLETIME") != 0) continue;
    XSyncValue value;
    if (XSyncQueryCounter(d, counters[i].counter, &value)) {
      // The 64-bit counter arrives as two 32-bit halves, which are joined back into milliseconds.
      idle = std::chrono::milliseconds((std::int64_t(XSyncValueHigh32(value)) << 32) | XSyncValueLow32(value));
    }
  }
  if (counters) XSyncFreeSystemCounterList(counters);
  return idle;
}

}  // namespace

// Each field holds steady_clock ticks since that clock's epoch, so a time point fits in a plain
// atomic integer.
IdleClock::IdleClock(Clock::time_point since)
    : mouse_(since.time_since_epoch().count()),
      key_(since.time_since_epoch().count()),
      flags_(since.time_since_epoch().count()) {}

IdleTimes IdleClock::idle() const {
  auto n = now();
  auto ago = [n](const std::atomic<std::int64_t>& t) {
    // Converts ticks back to seconds as a double: a stamp taken 1500 ms before now gives 1.5.
    return std::chrono::duration<double>(Clock::duration(n - t.load())).count();
  };
  return IdleTimes{ago(mouse_), ago(key_), ago(flags_)};
}

struct X11InputWatch::State {
  x11::XDisplay display;
  int xi_opcode = 0;
  Atom active_window = None;
  std::set<int> modifier_keys;
  InputWatchCallbacks callbacks;
  IdleClock* idle = nullptr;

  void run() {
    Display* d = display.get();
    for (;;) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type == PropertyNotify) {
        if (event.xproperty.atom == active_window) callbacks.active_window_changed();
        continue;
      }
      if (event.type != GenericEvent || event.xcookie.extension != xi_opcode) continue;
      if (!XGetEventData(d, &event.xcookie)) continue;
      const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
      switch (event.xcookie.evtype) {
        case XI_RawKeyPress:
          // Keys in the server's modifier map count as flags on both press and release; other keys
          // count only on press.
          if (modifier_keys.contains(raw->detail)) idle->flags();
          else idle->key();
          break;
        case XI_RawKeyRelease:
          if (modifier_keys.contains(raw->detail)) idle->flags();
          break;
        case XI_RawButtonPress:
          // Wheel buttons neither reset mouse idleness nor count as clicks.
          if (!is_wheel(raw->detail)) {
            idle->mouse();
            callbacks.clicked();
          }
          break;
        case XI_RawButtonRelease:
          if (!is_wheel(raw->detail)) idle->mouse();
          break;
      }
      XFreeEventData(d, &event.xcookie);
    }
  }
};

std::unique_ptr<X11InputWatch> X11InputWatch::open(InputWatchCallbacks callbacks) {
  auto state = std::make_unique<State>();
  if (!state->display.ok()) return nullptr;
  Display* d = state->display.get();
  int event = 0, error = 0;
  int major = 2, minor = 0;
  if (!XQueryExtension(d, "XInputExtension", &state->xi_opcode, &event, &error) ||
      XIQueryVersion(d, &major, &minor) != Success) {
    return nullptr;
  }
  state->callbacks = std::move(callbacks);
  state->active_window = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  if (XModifierKeymap* map = XGetModifierMapping(d)) {
    // The map has 8 rows, one per modifier, of max_keypermod keycodes each; a zero marks an unused
    // slot.
    for (int i = 0; i < 8 * map->max_keypermod; ++i) {
      if (map->modifiermap[i]) state->modifier_keys.insert(map->modifiermap[i]);
    }
    XFreeModifiermap(map);
  }

  Window root = DefaultRootWindow(d);
  XSelectInput(d, root, PropertyChangeMask);
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawKeyRelease);
  XISetMask(bits, XI_RawButtonPress);
  XISetMask(bits, XI_RawButtonRelease);
  XISelectEvents(d, root, &mask, 1);
  // Backdates the start by the server's idle time: 30000 ms of server idleness makes every kind
  // report about 30 s straight away.
  auto since = IdleClock::Clock::now() - server_idle_time(d);
  // If the display reports an error after the requests above, no watch is returned.
  if (state->display.sync_had_error()) return nullptr;
  auto idle = std::make_unique<IdleClock>(since);
  state->idle = idle.get();
  return std::unique_ptr<X11InputWatch>(new X11InputWatch(std::move(state), std::move(idle)));
}

X11InputWatch::X11InputWatch(std::unique_ptr<State> state, std::unique_ptr<IdleClock> idle)
    : state_(std::move(state)), idle_(std::move(idle)) {}

X11InputWatch::~X11InputWatch() {
  if (thread_.joinable()) thread_.detach();
}

void X11InputWatch::start() {
  // The thread holds a raw pointer to State, which stays owned by state_.
  thread_ = std::thread([s = state_.get()] { s->run(); });
}

}  // namespace pelorin::focuswatch
