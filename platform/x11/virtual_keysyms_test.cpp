#include <gtest/gtest.h>

#include "platform/x11/virtual_keysyms.h"

#include <X11/keysym.h>

#include "platform/x11/xtest_input.h"

namespace pelorin::x11 {
namespace {

TEST(VirtualKeysyms, EveryVirtualCodeOfTheKeyboard) {
  struct Case {
    std::uint16_t code;
    KeySym keysym;
  };
  // Named keys, modifiers (Command and Control both Control), punctuation, the
  // keypad and the wider function keys; codes without a key have none.
  const Case cases[] = {{0x00, XK_a},        {0x12, XK_1},         {0x24, XK_Return},    {0x4C, XK_KP_Enter},
                        {0x33, XK_BackSpace}, {0x75, XK_Delete},   {0x31, XK_space},     {0x7A, XK_F1},
                        {0x7E, XK_Up},       {0x37, XK_Control_L}, {0x3B, XK_Control_L}, {0x38, XK_Shift_L},
                        {0x3A, XK_Alt_L},    {0x2B, XK_comma},     {0x32, XK_grave},     {0x52, XK_KP_0},
                        {0x5C, XK_KP_9},     {0x69, XK_F13},       {0x3F, NoSymbol},     {0x7F, NoSymbol},
                        {0xFFFF, NoSymbol}};
  for (const auto& c : cases) EXPECT_EQ(virtual_keysym(c.code), c.keysym) << c.code;
}

TEST(VirtualKeysyms, CodePointKeysyms) {
  EXPECT_EQ(keysym_for_code_point(U'a'), static_cast<KeySym>(XK_a));
  EXPECT_EQ(keysym_for_code_point(U'\u00e9'), static_cast<KeySym>(XK_eacute));
  EXPECT_EQ(keysym_for_code_point(U'\n'), static_cast<KeySym>(XK_Return));
  EXPECT_EQ(keysym_for_code_point(U'\U0001F600'), static_cast<KeySym>(0x0101F600));
}

}  // namespace
}  // namespace pelorin::x11
