#include "helpers/platform/x11/xtest_input.h"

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
  if (!available_) return;
  XDisplayKeycodes(display.get(), &min_code_, &max_code_);
  int per = 0;
  KeySym* map = XGetKeyboardMapping(display.get(), static_cast<KeyCode>(min_code_), max_code_ - min_code_ + 1, &per);
  if (!map) return;
  for (int code = max_code_; code >= min_code_; --code) {
    bool empty = true;
    for (int i = 0; i < per; ++i) empty = empty && map[(code - min_code_) * per + i] == NoSymbol;
    if (empty) spare_.push_back(static_cast<KeyCode>(code));
  }
  XFree(map);
}

XTestInput::~XTestInput() { restore(); }

void XTestInput::move(int x, int y) {
  if (available_) XTestFakeMotionEvent(display_.get(), -1, x, y, CurrentTime);
}

void XTestInput::button(unsigned button, bool down) {
  if (available_) XTestFakeButtonEvent(display_.get(), button, down ? True : False, CurrentTime);
}

XTestInput::Stroke XTestInput::stroke_for(KeySym keysym) {
  Display* d = display_.get();
  KeyCode code = XKeysymToKeycode(d, keysym);
  if (code) {
    if (XkbKeycodeToKeysym(d, code, 0, 0) == keysym) return {code, false};
    if (XkbKeycodeToKeysym(d, code, 0, 1) == keysym) return {code, true};
  }
  if (spare_.empty()) return {};
  // Bind a spare key code (in turn, so a run of several new characters does
  // not rebind a key whose press the application has not read yet).
  KeyCode spare = spare_[next_spare_++ % spare_.size()];
  KeySym syms[2] = {keysym, keysym};
  XChangeKeyboardMapping(d, spare, 2, syms, 1);
  XSync(d, False);
  bound_.push_back(spare);
  return {spare, false};
}

void XTestInput::key(KeySym keysym, bool down) {
  if (!available_) return;
  Stroke s = stroke_for(keysym);
  if (s.code) XTestFakeKeyEvent(display_.get(), s.code, down ? True : False, CurrentTime);
}

void XTestInput::key_code(unsigned code, bool down) {
  if (available_ && code >= 8 && code <= 255) XTestFakeKeyEvent(display_.get(), code, down ? True : False, CurrentTime);
}

void XTestInput::type(std::u32string_view text) {
  if (!available_) return;
  Display* d = display_.get();
  KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
  for (char32_t cp : text) {
    Stroke s = stroke_for(keysym_for_code_point(cp));
    if (!s.code) continue;
    if (s.shift && shift) XTestFakeKeyEvent(d, shift, True, CurrentTime);
    XTestFakeKeyEvent(d, s.code, True, CurrentTime);
    XTestFakeKeyEvent(d, s.code, False, CurrentTime);
    if (s.shift && shift) XTestFakeKeyEvent(d, shift, False, CurrentTime);
  }
  XFlush(d);
}

void XTestInput::sync() {
  if (display_.ok()) display_.sync_had_error();
}

void XTestInput::restore() {
  if (bound_.empty() || !display_.ok()) return;
  for (KeyCode code : bound_) {
    KeySym none[1] = {NoSymbol};
    XChangeKeyboardMapping(display_.get(), code, 1, none, 1);
  }
  bound_.clear();
  XSync(display_.get(), False);
}

}  // namespace pelorin::x11
