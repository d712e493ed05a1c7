#include "helpers/remote/key_vocabulary.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace pelorin::remote {
namespace {

TEST(KeyVocabulary, NamedKeysAreCompleteAndUnambiguous) {
  std::set<std::string_view> names;
  std::set<std::uint16_t> codes;
  for (const auto& k : named_keys()) {
    names.insert(k.name);
    codes.insert(k.virtual_code);
  }
  EXPECT_EQ(names.size(), 63u);
  EXPECT_EQ(codes.size(), 63u);
  for (char c = 'a'; c <= 'z'; ++c) EXPECT_TRUE(find_named_key(std::string(1, c))) << c;
  for (int i = 1; i <= 12; ++i) EXPECT_TRUE(find_named_key("f" + std::to_string(i))) << i;
}

TEST(KeyVocabulary, NamesAndCodes) {
  struct Case {
    const char* name;
    std::uint16_t code;
  };
  const Case cases[] = {{"a", 0},        {"1", 18},       {"return", kVkReturn}, {"enter", 76},
                        {"delete", kVkDelete}, {"forwarddelete", 117}, {"space", 49}, {"f1", 122}, {"up", 126}};
  for (const auto& c : cases) {
    auto* k = find_named_key(c.name);
    ASSERT_TRUE(k) << c.name;
    EXPECT_EQ(k->virtual_code, c.code) << c.name;
  }
  // Exact and lower case only.
  EXPECT_FALSE(find_named_key("A"));
  EXPECT_FALSE(find_named_key("Return"));
  EXPECT_FALSE(find_named_key(""));
}

TEST(KeyVocabulary, ModifierNamesAndTheKeysTheyPress) {
  struct Name {
    const char* name;
    std::optional<std::uint64_t> flag;
  };
  const Name names[] = {{"cmd", kFlagCommand}, {"shift", kFlagShift}, {"option", kFlagOption}, {"ctrl", kFlagControl},
                        {"CMD", std::nullopt}, {"alt", std::nullopt},   {"super", std::nullopt}};
  for (const auto& n : names) EXPECT_EQ(modifier_flag(n.name), n.flag) << n.name;

  using Keys = std::vector<std::uint16_t>;
  struct Case {
    std::uint64_t flags;
    Keys keys;
  };
  // Command presses Control, and both together press it once; Control, Shift, Option in that order.
  const Case cases[] = {{0, {}},
                        {kFlagCommand, {kVkControl}},
                        {kFlagCommand | kFlagControl, {kVkControl}},
                        {kFlagOption | kFlagShift | kFlagCommand, {kVkControl, kVkShift, kVkOption}},
                        {kFlagOption, {kVkOption}}};
  for (const auto& c : cases) EXPECT_EQ(modifier_keys(c.flags), c.keys) << c.flags;
}

}  // namespace
}  // namespace pelorin::remote
