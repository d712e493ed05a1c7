// Paints the whole X screen for the stream-mode tests, in a window above
// every other (override-redirect, so the window manager leaves it alone):
//   pelorin-stream-painter text          lines of text, black on white, never changing
//   pelorin-stream-painter noise MS      random grey blocks of 8 x 8 pixels, new ones every MS milliseconds
// Prints {"ready":true} once the first picture is on the screen; runs until killed.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Covers the screen with an override-redirect window the size of the display and fills it with
// fixed lines of text or with grey 8 x 8 blocks repainted every period. main creates and maps the
// window and waits for its first Expose. Text mode then draws with draw_text and redraws on each
// final Expose. Noise mode loops, filling a client-side image and sending it with XPutImage. The
// ready line follows an XSync, so the first picture has reached the server when a test reads it.
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "painter: %s\n", what);
  std::exit(1);
}

// The generator restarts from seed 1 on every call, so a redraw after an Expose reproduces the
// same picture.
void draw_text(Display* d, Window win, GC gc, int w, int h) {
  XFontStruct* font = XLoadQueryFont(d, "fixed");
  if (!font) fail("no font \"fixed\"");
  XSetFont(d, gc, font->fid);
  XSetForeground(d, gc, WhitePixel(d, DefaultScreen(d)));
  XFillRectangle(d, win, gc, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h));
  XSetForeground(d, gc, BlackPixel(d, DefaultScreen(d)));
  const char* words[] = {"stream", "frame",    "screen",      "pelorin", "session", "terminal",
                         "x264",   "readable", "buffer",      "rate",    "kbit/s",  "0123456789",
                         "const",  "return",   "std::string", "{}",      "();"};
  int line_height = font->ascent + font->descent + 2;
  std::uint32_t seed = 1;
  for (int y = font->ascent + 4, line = 0; y < h; y += line_height, ++line) {
    // Each line draws a length in 0..159 from the generator and appends words picked by the
    // generator's bits 16-19 until the text is at least that long; a length below the prefix
    // leaves only the line number.
    std::string text = std::to_string(line) + ": ";
    // Lines of differing lengths up to 160 characters, as in an editor or on a terminal.
    std::size_t length = ((seed = seed * 1103515245u + 12345u) >> 16 & 0xffff) % 160;
    while (text.size() < length) text += std::string(words[(seed = seed * 1103515245u + 12345u) >> 16 & 15]) + " ";
    XDrawString(d, win, gc, 6, y, text.c_str(), static_cast<int>(text.size()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) fail("usage: text | noise MS");
  bool noise = std::strcmp(argv[1], "noise") == 0;
  // atoi gives 0 for a non-number, which the next check rejects like a missing period.
  int period_ms = noise && argc > 2 ? std::atoi(argv[2]) : 0;
  if (noise && period_ms <= 0) fail("noise needs a period in milliseconds");
  Display* d = XOpenDisplay(nullptr);
  if (!d) fail("no X display");
  int screen = DefaultScreen(d);
  int w = DisplayWidth(d, screen), h = DisplayHeight(d, screen);
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.background_pixel = WhitePixel(d, screen);
  Window win = XCreateWindow(d, RootWindow(d, screen), 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                             CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
  XSelectInput(d, win, ExposureMask);
  XMapRaised(d, win);
  XEvent ev;
  // Waits until the window is mapped and exposed, so the first drawing is not lost.
  do XNextEvent(d, &ev);
  while (ev.type != Expose);
  GC gc = XCreateGC(d, win, 0, nullptr);
  if (!noise) {
    draw_text(d, win, gc, w, h);
    XSync(d, False);
    std::printf("{\"ready\":true}\n");
    std::fflush(stdout);
    for (;;) {
      XNextEvent(d, &ev);
      // Redraws only on the last Expose of a batch (count 0), repainting once instead of once per
      // damaged rectangle.
      if (ev.type == Expose && ev.xexpose.count == 0) draw_text(d, win, gc, w, h);
    }
  }
  // The image gets no memory here; pixels provides bytes_per_line * h bytes, and rows are written
  // as one 32-bit value per pixel.
  XImage* image = XCreateImage(d, DefaultVisual(d, screen), static_cast<unsigned>(DefaultDepth(d, screen)), ZPixmap, 0,
                               nullptr, static_cast<unsigned>(w), static_cast<unsigned>(h), 32, 0);
  if (!image) fail("no image");
  std::vector<char> pixels(static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(h));
  image->data = pixels.data();
  constexpr int kBlock = 8;
  // One shade per 8-pixel column block, plus one for a partial block at the right edge; for w =
  // 1026 there are 129 shades, and column 1025 uses shade 128.
  std::vector<std::uint32_t> shades(static_cast<std::size_t>(w / kBlock + 1));
  std::uint32_t seed = 7;
  for (bool first = true;; first = false) {
    // The deadline is taken before painting, so frames start period_ms apart; a paint longer than
    // the period starts the next one at once.
    auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(period_ms);
    for (int y = 0; y < h; ++y) {
      // New shades every eighth row make 8 x 8 blocks; each xorshift step gives a block one byte,
      // and multiplying by 0x010101 copies it into all three colour bytes, so 0x5a becomes grey
      // 0x5a5a5a.
      if (y % kBlock == 0) {
        for (auto& v : shades) {
          seed ^= seed << 13;
          seed ^= seed >> 17;
          seed ^= seed << 5;
          v = (seed & 0xff) * 0x010101u;
        }
      }
      auto* row = reinterpret_cast<std::uint32_t*>(pixels.data() + static_cast<std::size_t>(y) * image->bytes_per_line);
      for (int x = 0; x < w; ++x) row[x] = shades[static_cast<std::size_t>(x / kBlock)];
    }
    XPutImage(d, win, gc, image, 0, 0, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h));
    XSync(d, False);
    // Announced once, after the first full picture has been synced to the server.
    if (first) {
      std::printf("{\"ready\":true}\n");
      std::fflush(stdout);
    }
    std::this_thread::sleep_until(next);
  }
}
