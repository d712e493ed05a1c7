#include "platform/x11/xtest_input.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace pelorin::x11 {

KeySym keysym_for_code_point(char32_t cp) {
  if (cp == U'\n' || cp == U'\r') return XK_Return;
  if (cp == U'\t') return XK_Tab;
  if (cp == 0x08) return XK_BackSpace;
  if ((cp >= 0x20 && cp <= 0x7e) || (cp >= 0xa0 && cp <= 0xff)) return static_cast<KeySym>(cp);
  return static_cast<KeySym>(0x01000000u | cp);
}

XTestInput::XTestInput(XDisplay& display) : display_(display) {
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  available_ = display.ok() && XTestQueryExtension(display.get(), &event_base, &error_base, &major, &minor);
  if (available_) spare_.emplace(display.get());
}

XTestInput::~XTestInput() { finish(); }

void XTestInput::move(int x, int y) {
  std::lock_guard lock(mu_);
  if (usable()) XTestFakeMotionEvent(display_.get(), -1, x, y, CurrentTime);
}

void XTestInput::button(unsigned button, bool down) {
  std::lock_guard lock(mu_);
  if (!usable()) return;
  // Remembered before the press is sent and forgotten after the release is:
  // a finish in between releases once too often, never too seldom.
  if (down) held_buttons_.insert(button);
  XTestFakeButtonEvent(display_.get(), button, down ? True : False, CurrentTime);
  if (!down) held_buttons_.erase(button);
}

void XTestInput::press(KeyCode code, bool down) {
  if (down) held_keys_.insert(code);
  XTestFakeKeyEvent(display_.get(), code, down ? True : False, CurrentTime);
  if (!down) held_keys_.erase(code);
}

XTestInput::Stroke XTestInput::stroke_for(KeySym keysym) {
  Display* d = display_.get();
  KeyCode code = XKeysymToKeycode(d, keysym);
  if (code) {
    if (XkbKeycodeToKeysym(d, code, 0, 0) == keysym) return {code, false};
    if (XkbKeycodeToKeysym(d, code, 0, 1) == keysym) return {code, true};
  }
  return {spare_->bind(keysym), false};
}

void XTestInput::key(KeySym keysym, bool down) {
  std::lock_guard lock(mu_);
  if (!usable()) return;
  Stroke s = stroke_for(keysym);
  if (s.code) press(s.code, down);
}

void XTestInput::key_code(unsigned code, bool down) {
  std::lock_guard lock(mu_);
  if (usable() && code >= 8 && code <= 255) press(static_cast<KeyCode>(code), down);
}

void XTestInput::type(std::u32string_view text) {
  std::lock_guard lock(mu_);
  if (!usable()) return;
  Display* d = display_.get();
  KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
  for (char32_t cp : text) {
    Stroke s = stroke_for(keysym_for_code_point(cp));
    if (!s.code) continue;
    if (s.shift && shift) press(shift, true);
    press(s.code, true);
    press(s.code, false);
    if (s.shift && shift) press(shift, false);
  }
  XFlush(d);
}

void XTestInput::sync() {
  std::lock_guard lock(mu_);
  if (display_.ok()) display_.sync_had_error();
}

void XTestInput::finish() {
  std::lock_guard lock(mu_);
  if (!usable()) return;
  finished_ = true;
  Display* d = display_.get();
  for (unsigned b : held_buttons_) XTestFakeButtonEvent(d, b, False, CurrentTime);
  for (KeyCode k : held_keys_) XTestFakeKeyEvent(d, k, False, CurrentTime);
  held_buttons_.clear();
  held_keys_.clear();
  spare_->undo();
  XSync(d, False);
}

}  // namespace pelorin::x11
