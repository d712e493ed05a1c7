// Small X11 probe for the window tests:
//   x11-probe close <window id>    asks the window manager to close the window, as its close button does
//   x11-probe pixels <window id>   prints a hash of what the window shows on the screen now;
//                                  exits with 3 when it shows one colour only (nothing drawn yet)
//   x11-probe colour <window id>   prints the colour most of the window shows now (rrggbb)
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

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

// FNV-1a over the pixels, so that two looks at a window can be compared.
int print_pixels(Display* display, Window window) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return 1;
  XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (!image) return 1;
  std::uint64_t hash = 14695981039346656037ull;
  unsigned long first = XGetPixel(image, 0, 0);
  bool one_colour = true;
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      unsigned long pixel = XGetPixel(image, x, y);
      one_colour = one_colour && pixel == first;
      for (int i = 0; i < 4; ++i) hash = (hash ^ ((pixel >> (8 * i)) & 0xff)) * 1099511628211ull;
    }
  }
  XDestroyImage(image);
  std::printf("%016llx\n", static_cast<unsigned long long>(hash));
  return one_colour ? 3 : 0;
}

// The most common colour, so that a test can tell which page a window shows by its background.
int print_main_colour(Display* display, Window window) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return 1;
  XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (!image) return 1;
  std::map<unsigned long, long> counts;
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) ++counts[XGetPixel(image, x, y) & 0xffffff];
  }
  XDestroyImage(image);
  auto most = counts.begin();
  for (auto it = counts.begin(); it != counts.end(); ++it) {
    if (it->second > most->second) most = it;
  }
  std::printf("%06lx\n", most->first);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: x11-probe close|pixels|colour <window id>\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "x11-probe: no display\n");
    return 2;
  }
  Window window = std::strtoul(argv[2], nullptr, 0);
  int status = std::strcmp(argv[1], "close") == 0    ? close_window(display, window)
               : std::strcmp(argv[1], "pixels") == 0 ? print_pixels(display, window)
               : std::strcmp(argv[1], "colour") == 0 ? print_main_colour(display, window)
                                                     : 2;
  XCloseDisplay(display);
  return status;
}
