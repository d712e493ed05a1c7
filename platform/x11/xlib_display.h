// An Xlib connection for the helpers' screen and input work (XRandR, XShm,
// XComposite, XTest). Opening one installs, once per process, an X error
// handler that records the last error instead of ending the process, so a
// window that vanishes mid-request is an ordinary failure. Helpers only: a
// GTK program keeps GDK's handler and uses XcbConnection instead.
#pragma once

#include <X11/Xlib.h>

#include <memory>

namespace pelorin::x11 {

class XDisplay {
 public:
  // Connects to $DISPLAY; ok() is false when that fails.
  XDisplay();
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  bool ok() const { return d_ != nullptr; }
  Display* get() const { return d_; }
  Window root() const { return DefaultRootWindow(d_); }
  int width() const { return DisplayWidth(d_, DefaultScreen(d_)); }
  int height() const { return DisplayHeight(d_, DefaultScreen(d_)); }

  // Runs XSync and reports whether an X error arrived since the last call.
  bool sync_had_error();

 private:
  Display* d_ = nullptr;
};

}  // namespace pelorin::x11
