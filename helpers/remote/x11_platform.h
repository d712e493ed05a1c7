// The real backends of the remote-control helper on X11: displays from XRandR,
// the one window list (x11/window_list.h), capture through XShm/XComposite,
// applications as the processes that own client windows, named by the one
// application identity (apps/app_identity.h), accessibility through AT-SPI.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "platform/apps/app_identity.h"
#include "platform/x11/clipboard.h"
#include "platform/x11/layout_map.h"
#include "platform/x11/window_list.h"
#include "platform/x11/xlib_display.h"
#include "platform/x11/xtest_input.h"
#include "helpers/remote/clipboard.h"
#include "helpers/remote/input_port.h"
#include "helpers/remote/platform.h"
#include "helpers/remote/x11_display_screen.h"

namespace pelorin::remote {

// The display's screen with the window list read over the window manager's connection.
class X11Screen final : public X11DisplayScreen {
 public:
  X11Screen(x11::XDisplay& display, x11::XcbConnection& wm) : X11DisplayScreen(display), wm_(wm) {}
  std::optional<std::vector<WindowEntry>> windows() override;

 private:
  x11::XcbConnection& wm_;
};

class X11Workspace final : public Workspace {
 public:
  explicit X11Workspace(x11::XcbConnection& wm) : wm_(wm) {}
  std::vector<App> running() override { return running_apps(apps::Detail::full); }
  std::vector<App> running_identified() override { return running_apps(apps::Detail::identifier); }
  std::optional<App> frontmost() override;
  std::int32_t own_pid() override;
  std::optional<std::string> front_window_title() override;
  void activate(const App& app) override;
  // This desktop has no lock screen the helper can see: none.
  std::optional<bool> screen_locked() override { return std::nullopt; }
  // The applications of the installed desktop files.
  std::vector<InstalledApp> installed() override;

 private:
  std::vector<App> running_apps(apps::Detail detail);
  x11::XcbConnection& wm_;
};

// The input port of both modes over XTest: virtual key codes by the X keysym
// table, layout keys by their key code, text through the keyboard mapping
// (spare keys bound for the rest, undone at the end).
//
// Threads: posting from one thread at a time; finish() also from the SIGTERM
// thread (XTestInput serialises each call).
class X11InputPort final : public InputPort {
 public:
  explicit X11InputPort(x11::XDisplay& display) : display_(display) {}
  // Opens XTest now: spare key codes left bound by an ended helper are taken
  // back at once. Without it that happens with the first input posted, so an
  // operation that posts none skips the keyboard queries.
  void start() { (void)xtest(); }
  void move(int x, int y) override { xtest().move(x, y); }
  void button(unsigned button, bool down) override { xtest().button(button, down); }
  void key(std::uint16_t virtual_code, bool down) override;
  void key_code(std::uint32_t code, bool down) override { xtest().key_code(code, down); }
  void type(std::u32string_view run) override { xtest().type(run); }
  void pause(std::chrono::milliseconds d) override;
  void flush() override { xtest().sync(); }
  KeyboardLayout layout() override { return x11::current_layout_map(); }
  // X has no secure keyboard entry that hides keys from other clients' synthetic input.
  bool secure_input() override { return false; }
  void wake_display() override;
  // Releases held input and undoes temporary key bindings; nothing is posted
  // afterwards. Called before the process ends, also from the SIGTERM thread.
  void finish();

 private:
  x11::XTestInput& xtest();

  x11::XDisplay& display_;
  std::mutex mu_;  // the making of xtest_ against finish() from another thread
  bool finished_ = false;
  std::optional<x11::XTestInput> xtest_;
};

// The CLIPBOARD selection as the helper's clipboard.
class X11Clipboard final : public Clipboard {
 public:
  std::optional<std::string> text() override { return clipboard_.text(); }
  void set_text(const std::string& text) override { clipboard_.set_text(text); }

 private:
  x11::SelectionClipboard clipboard_;
};

class AtspiAccess final : public Access {
 public:
  bool trusted() override;
  bool prompt() override;
};

}  // namespace pelorin::remote
