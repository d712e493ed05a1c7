// X11 probe for the popup window tests:
//   x11-popups input-rects <window>     prints how many rectangles the window's input shape has
//   x11-popups split-monitors           makes the screen two monitors, left and right halves
//   x11-popups catcher                  maps a window over the whole screen, prints {"ready":<id>}
//                                       and then one JSON line per button press ({"x","y"} on the root)
//   x11-popups lower <window>           lowers the window, as the user does through a pager
//   x11-popups raise <window>           raises the window without activating it, as the user does through a pager
//   x11-popups keep-below <window>      keeps the window below the others, as the user does through a pager
//   x11-popups keep-above <window>      keeps the window above the others ("Always on top")
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

int input_rects(Display* d, Window w) {
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(d, w, ShapeInput, &count, &ordering);
  if (rects) XFree(rects);
  std::printf("%d\n", count);
  return 0;
}

int split_monitors(Display* d) {
  Window root = DefaultRootWindow(d);
  int width = DisplayWidth(d, DefaultScreen(d)), height = DisplayHeight(d, DefaultScreen(d));
  XRRScreenResources* res = XRRGetScreenResources(d, root);
  if (!res || res->noutput < 1) return 1;
  RROutput output = res->outputs[0];
  const char* names[] = {"LEFT", "RIGHT"};
  for (int i = 0; i < 2; ++i) {
    XRRMonitorInfo* m = XRRAllocateMonitor(d, 1);
    m->name = XInternAtom(d, names[i], False);
    m->primary = i == 0;
    m->x = i * width / 2;
    m->y = 0;
    m->width = width / 2;
    m->height = height;
    m->mwidth = 300;
    m->mheight = 300;
    // The left half takes the output (replacing its automatic monitor); the right one has none.
    if (i == 0) {
      m->outputs[0] = output;
      m->noutput = 1;
    } else {
      m->noutput = 0;
    }
    XRRSetMonitor(d, root, m);
    XRRFreeMonitors(m);
  }
  XRRFreeScreenResources(res);
  XSync(d, False);
  int n = 0;
  XRRMonitorInfo* now = XRRGetMonitors(d, root, True, &n);
  std::printf("%d\n", n);
  XRRFreeMonitors(now);
  return n == 2 ? 0 : 1;
}

int catcher(Display* d) {
  int width = DisplayWidth(d, DefaultScreen(d)), height = DisplayHeight(d, DefaultScreen(d));
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, width, height, 0, 0, 0xffffff);
  XSizeHints hints{};
  hints.flags = USPosition | USSize;
  hints.width = width;
  hints.height = height;
  XSetWMNormalHints(d, w, &hints);
  XStoreName(d, w, "click catcher");
  XSelectInput(d, w, ButtonPressMask | ExposureMask | StructureNotifyMask);
  XMapWindow(d, w);
  XEvent event;
  for (;;) {
    XNextEvent(d, &event);
    if (event.type == MapNotify) {
      std::printf("{\"ready\":%lu}\n", w);
      std::fflush(stdout);
    } else if (event.type == ButtonPress) {
      std::printf("{\"x\":%d,\"y\":%d}\n", event.xbutton.x_root, event.xbutton.y_root);
      std::fflush(stdout);
    }
  }
}

// Sends the window manager a request about `w`, as a pager does.
int ask_window_manager(Display* d, Window w, const char* type, std::initializer_list<long> data) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, type, False);
  e.xclient.format = 32;
  int i = 0;
  for (long value : data) e.xclient.data.l[i++] = value;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XSync(d, False);
  return 0;
}

constexpr long kSourcePager = 2;

}  // namespace

int main(int argc, char** argv) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "x11-popups: no display\n");
    return 2;
  }
  if (argc == 3 && std::strcmp(argv[1], "input-rects") == 0) return input_rects(d, std::strtoul(argv[2], nullptr, 0));
  if (argc == 2 && std::strcmp(argv[1], "split-monitors") == 0) return split_monitors(d);
  if (argc == 2 && std::strcmp(argv[1], "catcher") == 0) return catcher(d);
  if (argc == 3 && std::strcmp(argv[1], "lower") == 0) {
    return ask_window_manager(d, std::strtoul(argv[2], nullptr, 0), "_NET_RESTACK_WINDOW", {kSourcePager, None, Below});
  }
  if (argc == 3 && std::strcmp(argv[1], "raise") == 0) {
    return ask_window_manager(d, std::strtoul(argv[2], nullptr, 0), "_NET_RESTACK_WINDOW", {kSourcePager, None, Above});
  }
  for (const char* keep : {"keep-below", "keep-above"}) {
    if (argc != 3 || std::strcmp(argv[1], keep) != 0) continue;
    const long add = 1;
    const char* state = std::strcmp(keep, "keep-below") == 0 ? "_NET_WM_STATE_BELOW" : "_NET_WM_STATE_ABOVE";
    const long atom = static_cast<long>(XInternAtom(d, state, False));
    return ask_window_manager(d, std::strtoul(argv[2], nullptr, 0), "_NET_WM_STATE", {add, atom, 0, kSourcePager});
  }
  std::fprintf(stderr,
               "usage: x11-popups input-rects <window> | split-monitors | catcher | lower <window> | raise <window> | "
               "keep-below <window> | keep-above <window>\n");
  return 2;
}
