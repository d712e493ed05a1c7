/*
 * Holds the key tables behind the helpers' key names. kKeys pairs each name with its virtual code
 * and keysym, and kMoreKeys gives keysyms for further virtual codes that have no name. Lookups are
 * linear scans of these small tables. virtual_keysym consults the named table first and falls back
 * to the wider one. The modifier helpers map modifier names to event flags and flags to the X
 * modifier keys to press.
 */
#include "helpers/platform/x11/key_names.h"

#include <X11/keysym.h>

#include <array>

namespace pelorin::x11 {
namespace {

// Each name and each code must appear once; the test counts 63 distinct of both. "delete" presses
// BackSpace and "forwarddelete" presses Delete. "enter" is the keypad Enter while "return" is
// Return.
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

// Keys without a name in the table above, by virtual code.
struct CodeKey {
  std::uint16_t virtual_code;
  KeySym keysym;
};
// Several codes share a keysym: two codes give Control_L and two give Control_R, so Command and
// Control press the same X key.
constexpr std::array<CodeKey, 53> kMoreKeys{{
    {0x18, XK_equal},        {0x1B, XK_minus},        {0x1E, XK_bracketright}, {0x21, XK_bracketleft},
    {0x27, XK_apostrophe},   {0x29, XK_semicolon},    {0x2A, XK_backslash},    {0x2B, XK_comma},
    {0x2C, XK_slash},        {0x2F, XK_period},       {0x32, XK_grave},        {0x0A, XK_section},
    {0x36, XK_Control_R},    {0x37, XK_Control_L},    {0x38, XK_Shift_L},      {0x39, XK_Caps_Lock},
    {0x3A, XK_Alt_L},        {0x3B, XK_Control_L},    {0x3C, XK_Shift_R},      {0x3D, XK_Alt_R},
    {0x3E, XK_Control_R},    {0x41, XK_KP_Decimal},   {0x43, XK_KP_Multiply},  {0x45, XK_KP_Add},
    {0x47, XK_Num_Lock},     {0x4B, XK_KP_Divide},    {0x4E, XK_KP_Subtract},  {0x51, XK_KP_Equal},
    {0x52, XK_KP_0},         {0x53, XK_KP_1},         {0x54, XK_KP_2},         {0x55, XK_KP_3},
    {0x56, XK_KP_4},         {0x57, XK_KP_5},         {0x58, XK_KP_6},         {0x59, XK_KP_7},
    {0x5B, XK_KP_8},         {0x5C, XK_KP_9},         {0x69, XK_F13},          {0x6B, XK_F14},
    {0x71, XK_F15},          {0x6A, XK_F16},          {0x40, XK_F17},          {0x4F, XK_F18},
    {0x50, XK_F19},          {0x5A, XK_F20},          {0x72, XK_Insert},       {0x48, 0x1008FF13 /* XF86AudioRaiseVolume */},
    {0x49, 0x1008FF11 /* XF86AudioLowerVolume */}, {0x4A, 0x1008FF12 /* XF86AudioMute */},
    {0x5D, XK_yen},          {0x5E, XK_underscore},   {0x5F, XK_KP_Separator},
}};

}  // namespace

KeySym virtual_keysym(std::uint16_t virtual_code) {
  // Named keys win. For example, 0x24 gives Return from kKeys and 0x2B falls through to comma
  // below. A code in neither table, such as 0x3F, gives NoSymbol.
  if (const auto* k = find_virtual_code(virtual_code)) return k->keysym;
  for (const auto& k : kMoreKeys) {
    if (k.virtual_code == virtual_code) return k.keysym;
  }
  return NoSymbol;
}

std::span<const NamedKey> named_keys() { return kKeys; }

const NamedKey* find_named_key(std::string_view name) {
  for (const auto& k : kKeys) {
    // Comparison is exact and case-sensitive, so "Return" and "A" are not found.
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
  // Any other name, such as "super", gives nullopt.
  if (name == "cmd") return kFlagCommand;
  if (name == "shift") return kFlagShift;
  if (name == "option") return kFlagOption;
  if (name == "ctrl") return kFlagControl;
  return std::nullopt;
}

// Command and Control both press Control_L, and only once even when both flags are set. The order
// is Control, Shift, Alt, so at most three of the four slots fill. For example, shift plus cmd
// gives {Control_L, Shift_L} with count 2.
ModifierKeys modifier_keysyms(std::uint64_t flags) {
  ModifierKeys m{};
  if (flags & (kFlagCommand | kFlagControl)) m.keys[m.count++] = XK_Control_L;
  if (flags & kFlagShift) m.keys[m.count++] = XK_Shift_L;
  if (flags & kFlagOption) m.keys[m.count++] = XK_Alt_L;
  return m;
}

}  // namespace pelorin::x11
