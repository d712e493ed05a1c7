/*
 * Unit tests of the key tables. They check that names and codes in the named table are unique and
 * complete, that virtual codes resolve through both tables, that names map to their codes and
 * keysyms, and what keysyms code points give.
 */
#include <gtest/gtest.h>

#include "helpers/platform/x11/key_names.h"

#include <X11/keysym.h>

#include <set>

#include "helpers/platform/x11/xtest_input.h"

namespace pelorin::x11 {
namespace {

TEST(KeyNames, TableIsCompleteAndUnambiguous) {
  std::set<std::string_view> names;
  std::set<std::uint16_t> codes;
  for (const auto& k : named_keys()) {
    names.insert(k.name);
    codes.insert(k.virtual_code);
  }
  // A duplicate name or code collapses in its set, so the count falls below 63 and the test fails.
  EXPECT_EQ(names.size(), 63u);
  EXPECT_EQ(codes.size(), 63u);
  for (char c = 'a'; c <= 'z'; ++c) EXPECT_TRUE(find_named_key(std::string(1, c))) << c;
  for (int i = 1; i <= 12; ++i) EXPECT_TRUE(find_named_key("f" + std::to_string(i))) << i;
}

TEST(KeyNames, EveryVirtualCodeOfTheKeyboard) {
  struct Case {
    std::uint16_t code;
    KeySym keysym;
  };
  // Named keys keep their keysym; the rest come from the wider table; unknown codes have none.
  const Case cases[] = {{0x00, XK_a},         {0x24, XK_Return},   {0x37, XK_Control_L}, {0x3B, XK_Control_L},
                        {0x38, XK_Shift_L},   {0x3A, XK_Alt_L},    {0x2B, XK_comma},     {0x32, XK_grave},
                        {0x52, XK_KP_0},      {0x5C, XK_KP_9},     {0x69, XK_F13},       {0x3F, NoSymbol},
                        {0x7F, NoSymbol},     {0xFFFF, NoSymbol}};
  // The cases include codes found in neither table (0x3F, 0x7F, 0xFFFF), which must give NoSymbol.
  for (const auto& c : cases) EXPECT_EQ(virtual_keysym(c.code), c.keysym) << c.code;
}

TEST(KeyNames, NamesAndCodes) {
  struct Case {
    const char* name;
    std::uint16_t code;
    KeySym keysym;
  };
  const Case cases[] = {{"a", 0, XK_a}, {"1", 18, XK_1}, {"return", 36, XK_Return}, {"enter", 76, XK_KP_Enter},
                        {"delete", 51, XK_BackSpace}, {"forwarddelete", 117, XK_Delete}, {"space", 49, XK_space},
                        {"f1", 122, XK_F1}, {"up", 126, XK_Up}};
  for (const auto& c : cases) {
    auto* k = find_named_key(c.name);
    ASSERT_TRUE(k) << c.name;
    EXPECT_EQ(k->virtual_code, c.code) << c.name;
    EXPECT_EQ(k->keysym, c.keysym) << c.name;
    // Compares pointers, so the code lookup must land on the very entry the name lookup found.
    EXPECT_EQ(find_virtual_code(c.code), k);
  }
  // Upper-case spellings must not match, since names are looked up exactly.
  EXPECT_FALSE(find_named_key("A"));
  EXPECT_FALSE(find_named_key("Return"));
  EXPECT_FALSE(modifier_flag("super"));
  EXPECT_EQ(modifier_flag("cmd"), kFlagCommand);
}

TEST(KeyNames, CodePointKeysyms) {
  // keysym_for_code_point comes from xtest_input.h. These cases expect a plain letter and an
  // accented Latin letter to give their named keysyms, a newline to give Return, and a code point
  // with no named keysym to give the value shown.
  EXPECT_EQ(keysym_for_code_point(U'a'), static_cast<KeySym>(XK_a));
  EXPECT_EQ(keysym_for_code_point(U'\u00e9'), static_cast<KeySym>(XK_eacute));
  EXPECT_EQ(keysym_for_code_point(U'\n'), static_cast<KeySym>(XK_Return));
  EXPECT_EQ(keysym_for_code_point(U'\U0001F600'), static_cast<KeySym>(0x0101F600));
}

}  // namespace
}  // namespace pelorin::x11
