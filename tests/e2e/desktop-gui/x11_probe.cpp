// Small X11 probe for the window tests:
//   x11-probe close <window id>   asks the window manager to close the window, as its close button does
//   x11-probe state <window id>   prints the window's _NET_WM_STATE atoms and _NET_WM_DESKTOP, one per line
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int close_window(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = CurrentTime;
  event.xclient.data.l[1] = 2;
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XSync(display, False);
  return 0;
}

int print_state(Display* display, Window window) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type,
                         &format, &count, &after, &data) == Success && data) {
    auto* atoms = reinterpret_cast<Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      char* name = XGetAtomName(display, atoms[i]);
      std::printf("%s\n", name ? name : "?");
      if (name) XFree(name);
    }
    XFree(data);
  }
  data = nullptr;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_DESKTOP", False), 0, 1, False, XA_CARDINAL,
                         &type, &format, &count, &after, &data) == Success && data && count == 1) {
    std::printf("_NET_WM_DESKTOP=%lu\n", *reinterpret_cast<unsigned long*>(data) & 0xFFFFFFFFUL);
  }
  if (data) XFree(data);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: x11-probe close|state <window id>\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "x11-probe: no display\n");
    return 2;
  }
  Window window = std::strtoul(argv[2], nullptr, 0);
  int status = std::strcmp(argv[1], "close") == 0 ? close_window(display, window)
               : std::strcmp(argv[1], "state") == 0 ? print_state(display, window)
                                                    : 2;
  XCloseDisplay(display);
  return status;
}
