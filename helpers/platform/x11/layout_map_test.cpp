#include <gtest/gtest.h>

#include "helpers/platform/x11/key_names.h"
#include "helpers/platform/x11/layout_map.h"

#include <xkbcommon/xkbcommon.h>

namespace pelorin::x11 {
namespace {

std::map<std::string, KeyStroke> map_of(const char* layout) {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_rule_names names{"evdev", "pc105", layout, "", ""};
  xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  auto map = layout_map(keymap);
  if (keymap) xkb_keymap_unref(keymap);
  xkb_context_unref(context);
  return map;
}

TEST(LayoutMap, UsLayout) {
  auto map = map_of("us");
  struct Case {
    const char* ch;
    KeyStroke want;
  };
  const Case cases[] = {{"a", {38, 0}}, {"A", {38, kFlagShift}}, {"1", {10, 0}}, {"!", {10, kFlagShift}},
                        {" ", {65, 0}}, {"\r", {36, 0}}};
  for (const auto& c : cases) {
    ASSERT_TRUE(map.count(c.ch)) << c.ch;
    EXPECT_EQ(map.at(c.ch), c.want) << c.ch;
  }
  EXPECT_FALSE(map.count("\xC3\xA5"));  // å: no third level on this layout
  EXPECT_TRUE(layout_map(nullptr).empty());
}

TEST(LayoutMap, ThirdLevelIsOptionAndDeadKeysAreLeftOut) {
  auto map = map_of("de");
  ASSERT_TRUE(map.count("@"));
  EXPECT_EQ(map.at("@"), (KeyStroke{24, kFlagOption}));  // AltGr+q
  EXPECT_EQ(map.at("z"), (KeyStroke{29, 0}));             // the German layout swaps y and z
  EXPECT_FALSE(map.count("^"));                           // only a dead key types it
}

}  // namespace
}  // namespace pelorin::x11
