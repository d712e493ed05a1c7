/*
 * Builds a character-to-keystroke table: it sets each modifier combination on an xkb state and
 * asks every key code what it types. current_layout_map fetches the server's keymap over a
 * short-lived connection and feeds it to layout_map.
 */
#include "platform/x11/layout_map.h"

#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include "platform/x11/xcb_connection.h"

namespace pelorin::x11 {
namespace {

// Encodes a code point in at most three UTF-8 bytes, which covers every value layout_map lets
// through. For example, U+00E9 gives 0xC3 0xA9.
std::string utf8_of(std::uint32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// The lowest key code whose first level produces `keysym`; 0 when none does.
std::uint32_t key_producing(xkb_keymap* keymap, xkb_keysym_t keysym) {
  for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap); ++code) {
    const xkb_keysym_t* syms = nullptr;
    // Layout 0, level 0: the key's unshifted symbols in the first group.
    int n = xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &syms);
    for (int i = 0; i < n; ++i) {
      if (syms[i] == keysym) return code;
    }
  }
  return 0;
}

}  // namespace

KeyboardLayout layout_map(xkb_keymap* keymap) {
  KeyboardLayout out;
  if (!keymap) return out;
  out.shift_key = key_producing(keymap, XKB_KEY_Shift_L);
  out.third_level_key = key_producing(keymap, XKB_KEY_ISO_Level3_Shift);
  xkb_mod_index_t shift = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
  xkb_mod_index_t level3 = xkb_keymap_mod_get_index(keymap, "Mod5");  // ISO_Level3_Shift (AltGr)
  struct Row {
    xkb_mod_mask_t mask;
    bool shift, third_level;
  };
  // A modifier the keymap lacks contributes no bit, which lets the rows below detect it and skip
  // it.
  auto bit = [](xkb_mod_index_t i) -> xkb_mod_mask_t { return i == XKB_MOD_INVALID ? 0 : (1u << i); };
  const Row rows[] = {{0, false, false},
                      {bit(shift), true, false},
                      {bit(level3), false, true},
                      {bit(shift) | bit(level3), true, true}};
  xkb_state* state = xkb_state_new(keymap);
  if (!state) return out;
  for (const auto& row : rows) {
    if ((row.shift || row.third_level) && !row.mask) continue;
    // This check is needed besides the one above. When Shift exists but Mod5 does not, the
    // both-modifiers row still has a nonzero mask, and it would otherwise repeat the Shift row as
    // third-level strokes.
    if (row.third_level && !bit(level3)) continue;
    xkb_state_update_mask(state, row.mask, 0, 0, 0, 0, 0);
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap); ++code) {
      std::uint32_t cp = xkb_state_key_get_utf32(state, code);
      // A value of 0 marks a key with no character, dead keys included. Code points above the BMP
      // or in the surrogate range are dropped, which also keeps utf8_of within three bytes.
      if (cp == 0 || cp > 0xFFFF || (cp >= 0xD800 && cp <= 0xDFFF)) continue;
      // try_emplace keeps the first entry, so earlier rows win and, within a row, lower key codes
      // win.
      out.strokes.try_emplace(utf8_of(cp), KeyStroke{code, row.shift, row.third_level});
    }
  }
  xkb_state_unref(state);
  return out;
}

KeyboardLayout current_layout_map() {
  XcbConnection x;
  if (!x.ok()) return {};
  // The XKB extension must be set up on the connection before the core keyboard's device id or
  // keymap can be queried.
  if (!xkb_x11_setup_xkb_extension(x.get(), XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                   XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
    return {};
  }
  std::int32_t device = xkb_x11_get_core_keyboard_device_id(x.get());
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!context || device < 0) {
    if (context) xkb_context_unref(context);
    return {};
  }
  xkb_keymap* keymap = xkb_x11_keymap_new_from_device(context, x.get(), device, XKB_KEYMAP_COMPILE_NO_FLAGS);
  auto out = layout_map(keymap);
  if (keymap) xkb_keymap_unref(keymap);
  xkb_context_unref(context);
  return out;
}

}  // namespace pelorin::x11
