// Prints what the X server holds down, for the stream-mode tests: one JSON
// line {"keys":[<key codes>],"buttons":<pointer button mask>}.
#include <X11/Xlib.h>

#include <cstdio>

int main() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 2;
  char keys[32];
  XQueryKeymap(d, keys);
  std::printf("{\"keys\":[");
  bool first = true;
  for (int code = 0; code < 256; ++code) {
    if (keys[code / 8] & (1 << (code % 8))) {
      std::printf("%s%d", first ? "" : ",", code);
      first = false;
    }
  }
  Window root, child;
  int rx, ry, wx, wy;
  unsigned mask = 0;
  XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask);
  std::printf("],\"buttons\":%u,\"x\":%d,\"y\":%d}\n", mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask), rx, ry);
  XCloseDisplay(d);
  return 0;
}
