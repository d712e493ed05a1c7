// A plain X window for the focus watcher's end-to-end tests.
//   pelorin-focus-fixture [--title T] [--no-pid] [--steal-back N]
// It sets _NET_WM_PID unless --no-pid (then only the X server knows its
// process), prints {"ready":true,"window":<id>} once it is mapped, and
// takes the front (as a pager asks the window manager) on each "activate"
// line of its standard input. "steal-back N" (a line, or --steal-back N):
// it takes the front back the next N times it loses it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void activate(Display* d, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = 2;  // as a pager
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(d);
}

}  // namespace

int main(int argc, char** argv) {
  std::string title = "Focus fixture";
  bool set_pid = true;
  int steal_back = 0;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--title") && i + 1 < argc)
      title = argv[++i];
    else if (!std::strcmp(argv[i], "--no-pid"))
      set_pid = false;
    else if (!std::strcmp(argv[i], "--steal-back") && i + 1 < argc)
      steal_back = std::atoi(argv[++i]);
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 1;
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 100, 100, 400, 300, 0, 0, 0xdddddd);
  XStoreName(d, w, title.c_str());
  XClassHint hint{const_cast<char*>("pelorin-focus-fixture"), const_cast<char*>("PelorinFocusFixture")};
  XSetClassHint(d, w, &hint);
  if (set_pid) {
    long pid = getpid();
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
  }
  XSelectInput(d, w, StructureNotifyMask | FocusChangeMask);
  XMapWindow(d, w);
  XFlush(d);

  std::string input;
  bool announced = false;
  for (;;) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == MapNotify && !announced) {
        announced = true;
        std::printf("{\"ready\":true,\"window\":%lu}\n", static_cast<unsigned long>(w));
        std::fflush(stdout);
      } else if (e.type == FocusOut && e.xfocus.mode == NotifyNormal && steal_back > 0) {
        --steal_back;
        activate(d, w);
      }
    }
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) {
      char buf[256];
      ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0) return 0;
      input.append(buf, static_cast<std::size_t>(n));
      for (std::size_t nl; (nl = input.find('\n')) != std::string::npos; input.erase(0, nl + 1)) {
        std::string line = input.substr(0, nl);
        if (line == "activate")
          activate(d, w);
        else if (line.starts_with("steal-back "))
          steal_back = std::atoi(line.c_str() + 11);
      }
    }
  }
}
