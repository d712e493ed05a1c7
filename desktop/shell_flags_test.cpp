/*
 * Checks launch-flag parsing against a table, with own process id 10, and placement_needed against
 * every combination of its four inputs.
 */
#include "desktop/shell_flags.h"

#include <gtest/gtest.h>

namespace pelorin::desktop {
namespace {

TEST(LaunchFlags, Table) {
  using Args = std::vector<std::string>;
  // `asked` records whether the frontmost lookup is expected to be called at all.
  struct Case {
    Args args;
    std::optional<pid_t> frontmost;
    LaunchFlags expected;
    bool asked;
  } cases[] = {
      {{"app"}, 77, {0, 0, false, false, false}, false},
      {{"app", "--hidden"}, 77, {1, 77, false, true, true}, true},
      {{"app", "--hidden", "--background"}, 77, {1, 77, true, true, true}, true},
      {{"app", "--background"}, 10, {0, 10, true, false, true}, true},  // the shell itself is frontmost
      {{"app", "--background"}, std::nullopt, {0, 0, true, false, true}, true},
      {{"app", "--background"}, 0, {0, 0, true, false, true}, true},
      {{"app", "--hidden=1", "-hidden"}, 77, {0, 0, false, false, false}, false},
  };
  for (const auto& c : cases) {
    bool asked = false;
    // The callback notes that it ran, so the table also proves the lookup is skipped without an
    // exact --hidden or --background; a result of 10, none or 0 leaves other_app_frontmost at 0.
    LaunchFlags f = parse_launch_flags(c.args, 10, [&] {
      asked = true;
      return c.frontmost;
    });
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(f.other_app_frontmost, c.expected.other_app_frontmost);
    EXPECT_EQ(f.frontmost_pid, c.expected.frontmost_pid);
    EXPECT_EQ(f.background, c.expected.background);
    EXPECT_EQ(f.hidden, c.expected.hidden);
    EXPECT_EQ(f.frontmost_checked, c.expected.frontmost_checked);
  }
}

TEST(Placement, NeededOnlyWhenAllFourHold) {
  // Four bits give all 16 combinations of the inputs.
  for (int bits = 0; bits < 16; ++bits) {
    bool packaged = bits & 1, skip = bits & 2, bundle = bits & 4, kind = bits & 8;
    EXPECT_EQ(placement_needed(packaged, skip, bundle, kind), packaged && !skip && bundle && kind) << bits;
  }
}

}  // namespace
}  // namespace pelorin::desktop
