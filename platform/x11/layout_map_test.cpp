#include <gtest/gtest.h>

#include "platform/x11/layout_map.h"

#include <xkbcommon/xkbcommon.h>

namespace pelorin::x11 {
namespace {

KeyboardLayout layout_of(const char* name) {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_rule_names names{"evdev", "pc105", name, "", ""};
  xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  auto layout = layout_map(keymap);
  if (keymap) xkb_keymap_unref(keymap);
  xkb_context_unref(context);
  return layout;
}

TEST(LayoutMap, UsLayout) {
  auto layout = layout_of("us");
  const auto& map = layout.strokes;
  struct Case {
    const char* ch;
    KeyStroke want;
  };
  const Case cases[] = {{"a", {38}}, {"A", {38, true}}, {"1", {10}}, {"!", {10, true}},
                        {" ", {65}}, {"\r", {36}}};
  for (const auto& c : cases) {
    ASSERT_TRUE(map.count(c.ch)) << c.ch;
    EXPECT_EQ(map.at(c.ch), c.want) << c.ch;
  }
  EXPECT_FALSE(map.count("\xC3\xA5"));  // å: no third level on this layout
  EXPECT_EQ(layout.shift_key, 50u);
  EXPECT_EQ(layout.third_level_key, 92u);  // the evdev keymap's level-three key, though no us key uses it
  auto none = layout_map(nullptr);
  EXPECT_TRUE(none.strokes.empty());
  EXPECT_EQ(none.shift_key, 0u);
}

TEST(LayoutMap, ThirdLevelAndDeadKeys) {
  auto layout = layout_of("de");
  const auto& map = layout.strokes;
  ASSERT_TRUE(map.count("@"));
  EXPECT_EQ(map.at("@"), (KeyStroke{24, false, true}));  // AltGr+q
  EXPECT_EQ(map.at("z"), (KeyStroke{29}));               // the German layout swaps y and z
  EXPECT_FALSE(map.count("^"));                           // only a dead key types it
  EXPECT_EQ(layout.third_level_key, 92u);
}

}  // namespace
}  // namespace pelorin::x11
