#include "helpers/platform/x11/key_names.h"

#include <X11/keysym.h>

#include <array>

namespace pelorin::x11 {
namespace {

constexpr std::array<NamedKey, 63> kKeys{{
    {"a", 0x00, XK_a},         {"s", 0x01, XK_s},         {"d", 0x02, XK_d},
    {"f", 0x03, XK_f},         {"h", 0x04, XK_h},         {"g", 0x05, XK_g},
    {"z", 0x06, XK_z},         {"x", 0x07, XK_x},         {"c", 0x08, XK_c},
    {"v", 0x09, XK_v},         {"b", 0x0B, XK_b},         {"q", 0x0C, XK_q},
    {"w", 0x0D, XK_w},         {"e", 0x0E, XK_e},         {"r", 0x0F, XK_r},
    {"y", 0x10, XK_y},         {"t", 0x11, XK_t},         {"1", 0x12, XK_1},
    {"2", 0x13, XK_2},         {"3", 0x14, XK_3},         {"4", 0x15, XK_4},
    {"6", 0x16, XK_6},         {"5", 0x17, XK_5},         {"9", 0x19, XK_9},
    {"7", 0x1A, XK_7},         {"8", 0x1C, XK_8},         {"0", 0x1D, XK_0},
    {"o", 0x1F, XK_o},         {"u", 0x20, XK_u},         {"i", 0x22, XK_i},
    {"p", 0x23, XK_p},         {"return", 0x24, XK_Return}, {"l", 0x25, XK_l},
    {"j", 0x26, XK_j},         {"k", 0x28, XK_k},         {"n", 0x2D, XK_n},
    {"m", 0x2E, XK_m},         {"tab", 0x30, XK_Tab},     {"space", 0x31, XK_space},
    {"delete", 0x33, XK_BackSpace}, {"escape", 0x35, XK_Escape}, {"enter", 0x4C, XK_KP_Enter},
    {"f5", 0x60, XK_F5},       {"f6", 0x61, XK_F6},       {"f7", 0x62, XK_F7},
    {"f3", 0x63, XK_F3},       {"f8", 0x64, XK_F8},       {"f9", 0x65, XK_F9},
    {"f11", 0x67, XK_F11},     {"f10", 0x6D, XK_F10},     {"f12", 0x6F, XK_F12},
    {"home", 0x73, XK_Home},   {"pageup", 0x74, XK_Page_Up}, {"forwarddelete", 0x75, XK_Delete},
    {"f4", 0x76, XK_F4},       {"end", 0x77, XK_End},     {"f2", 0x78, XK_F2},
    {"pagedown", 0x79, XK_Page_Down}, {"f1", 0x7A, XK_F1}, {"left", 0x7B, XK_Left},
    {"right", 0x7C, XK_Right}, {"down", 0x7D, XK_Down},   {"up", 0x7E, XK_Up},
}};

}  // namespace

std::span<const NamedKey> named_keys() { return kKeys; }

const NamedKey* find_named_key(std::string_view name) {
  for (const auto& k : kKeys) {
    if (k.name == name) return &k;
  }
  return nullptr;
}

const NamedKey* find_virtual_code(std::uint16_t virtual_code) {
  for (const auto& k : kKeys) {
    if (k.virtual_code == virtual_code) return &k;
  }
  return nullptr;
}

std::optional<std::uint64_t> modifier_flag(std::string_view name) {
  if (name == "cmd") return kFlagCommand;
  if (name == "shift") return kFlagShift;
  if (name == "option") return kFlagOption;
  if (name == "ctrl") return kFlagControl;
  return std::nullopt;
}

ModifierKeys modifier_keysyms(std::uint64_t flags) {
  ModifierKeys m{};
  if (flags & (kFlagCommand | kFlagControl)) m.keys[m.count++] = XK_Control_L;
  if (flags & kFlagShift) m.keys[m.count++] = XK_Shift_L;
  if (flags & kFlagOption) m.keys[m.count++] = XK_Alt_L;
  return m;
}

}  // namespace pelorin::x11
