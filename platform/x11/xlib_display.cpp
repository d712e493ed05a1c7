#include "platform/x11/xlib_display.h"

#include <atomic>
#include <mutex>

namespace pelorin::x11 {
namespace {

std::atomic<bool> g_error{false};

int record_error(Display*, XErrorEvent*) {
  g_error = true;
  return 0;
}

}  // namespace

XDisplay::XDisplay() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(record_error);
  });
  d_ = XOpenDisplay(nullptr);
}

XDisplay::~XDisplay() {
  if (d_) XCloseDisplay(d_);
}

bool XDisplay::sync_had_error() {
  XSync(d_, False);
  return g_error.exchange(false);
}

}  // namespace pelorin::x11
