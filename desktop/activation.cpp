/*
 * Records which X11 window is active and later hands activation back to it, through EWMH
 * root-window properties and client messages. frontmost_application_pid stores the active window
 * in the atomic remembered_window as a side effect, and yield_activation reads that value later,
 * when posted from another thread. Each call opens and closes its own display connection.
 * start_yield_activation_thread posts yield_activation to the app thirty times, 100 ms apart.
 */
#include "desktop/activation.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "desktop/app_events.h"
#include "desktop/detached_thread.h"
#include "desktop/shell_flags.h"

namespace pelorin::desktop {

namespace {

std::atomic<unsigned long> remembered_window{0};

// Only the first 32-bit item is read. Xlib hands format-32 data back as an array of long, which is
// why the value is read as a long. A missing property, another format or a count other than one
// gives nothing, and XFree runs whenever Xlib allocated data.
std::optional<long> first_long(Display* display, Window window, const char* name, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<long> value;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1, False, type, &actual, &format,
                         &count, &after, &data) == Success &&
      data && format == 32 && count == 1) {
    value = *reinterpret_cast<long*>(data);
  }
  if (data) XFree(data);
  return value;
}

}  // namespace

std::optional<pid_t> frontmost_application_pid() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return std::nullopt;
  std::optional<pid_t> pid;
  auto active = first_long(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  // A zero window means there is no active window; remembered_window then keeps its previous
  // value.
  if (active && *active) {
    remembered_window = static_cast<unsigned long>(*active);
    if (auto p = first_long(display, static_cast<Window>(*active), "_NET_WM_PID", XA_CARDINAL)) {
      pid = static_cast<pid_t>(*p);
    }
  }
  XCloseDisplay(display);
  return pid;
}

// This is called only for its side effect on remembered_window; the pid is discarded.
void remember_frontmost_window() { frontmost_application_pid(); }

void yield_activation(framework::App& app, pid_t) {
  // Once the shell is inactive or the user has clicked, each remaining posted call returns here
  // without taking focus away.
  if (!app_is_active(app) || shell_flags().user_clicked.load()) return;
  unsigned long target = remembered_window.load();
  if (!target) return;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  // Ask the window manager to activate the other window, as a pager would.
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = static_cast<Window>(target);
  event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  // Source indication 2 marks the request as coming from a pager rather than from an application.
  event.xclient.data.l[0] = 2;
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
  XCloseDisplay(display);
}

void start_yield_activation_thread(framework::App& app, pid_t pid) {
  // app is captured by reference, so the App must outlive about three seconds of posts.
  // yield_activation runs on the app's own loop through post, not on this thread.
  spawn_detached_or_die("", [&app, pid] {
    for (int i = 0; i < 30; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      app.post([&app, pid] { yield_activation(app, pid); });
    }
  });
}

}  // namespace pelorin::desktop
