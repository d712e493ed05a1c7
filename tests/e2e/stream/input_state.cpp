// The X server's input state for the remote-control tests, as one client that
// stays connected for a whole test file: while it is connected the server
// never resets (a reset would hide held keys and leftover key bindings).
// Reads commands on standard input, answers each with one JSON line:
//   state                -> {"keys":[<key codes down>],"buttons":<mask>,"x":<x>,"y":<y>}
//   map                  -> {"map":{"<key code>":[<keysyms>],...}} (key codes with a keysym)
//   bind <code> <keysym> -> {"ok":true}: binds the key code to the keysym, as another client would
// Ends at the end of standard input.
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

namespace {

void state(Display* d) {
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
  std::printf("],\"buttons\":%u,\"x\":%d,\"y\":%d}\n",
              mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask), rx, ry);
}

void map(Display* d) {
  int min = 0, max = 0, per = 0;
  XDisplayKeycodes(d, &min, &max);
  KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &per);
  std::printf("{\"map\":{");
  bool first = true;
  for (int code = min; syms && code <= max; ++code) {
    const KeySym* row = syms + (code - min) * per;
    bool any = false;
    for (int i = 0; i < per; ++i) any = any || row[i] != NoSymbol;
    if (!any) continue;
    std::printf("%s\"%d\":[", first ? "" : ",", code);
    for (int i = 0; i < per; ++i) std::printf("%s%lu", i ? "," : "", row[i]);
    std::printf("]");
    first = false;
  }
  std::printf("}}\n");
  if (syms) XFree(syms);
}

}  // namespace

int main() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 2;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "state") {
      state(d);
    } else if (command == "map") {
      map(d);
    } else if (command == "bind") {
      unsigned code = 0;
      std::string keysym;
      in >> code >> keysym;
      KeySym syms[1] = {std::strtoul(keysym.c_str(), nullptr, 0)};
      XChangeKeyboardMapping(d, static_cast<int>(code), 1, syms, 1);
      XSync(d, False);
      std::printf("{\"ok\":true}\n");
    } else {
      std::printf("{\"error\":\"unknown command\"}\n");
    }
    std::fflush(stdout);
  }
  XCloseDisplay(d);
  return 0;
}
