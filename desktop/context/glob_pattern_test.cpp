/*
 * Checks compiled patterns against a table covering exact text, case, wildcards, sets, negation,
 * escapes and the empty pattern, and checks that malformed patterns fail to compile.
 */
#include "desktop/context/glob_pattern.h"

#include <gtest/gtest.h>

namespace pelorin::desktop {
namespace {

TEST(GlobPattern, MatchesWholeLabelsCaseSensitively) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  };
  const Case cases[] = {
      {"pill", "pill", true},      {"pill", "Pill", false},     {"pill", "pill2", false},
      {"pill", "pil", false},      {"pop-*", "pop-12", true},   {"pop-*", "pop-", true},
      {"pop-*", "pup-1", false},   {"*-window", "a-window", true}, {"*-window", "a-windows", false},
      {"p?ll", "pill", true},      {"p?ll", "pll", false},      {"pop-[0-9]", "pop-7", true},
      {"pop-[0-9]", "pop-x", false}, {"pop-[!0-9]", "pop-x", true}, {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},  {"\\*", "*", true},          {"\\*", "x", false},
      {"", "", true},              {"", "main", false},
  };
  for (const Case& c : cases) {
    auto pattern = GlobPattern::compile(c.pattern);
    // Stops the test when a table pattern fails to compile, since the match below would
    // dereference an error.
    ASSERT_TRUE(pattern) << c.pattern;
    EXPECT_EQ(pattern->matches(c.label), c.matches) << c.pattern << " against " << c.label;
  }
}

TEST(GlobPattern, MalformedPatternsDoNotCompile) {
  // An unclosed set, a trailing escape and a reversed range: one for each compile error.
  for (const char* text : {"pop-[0-9", "main\\", "[z-a]"}) EXPECT_FALSE(GlobPattern::compile(text)) << text;
}

}  // namespace
}  // namespace pelorin::desktop
