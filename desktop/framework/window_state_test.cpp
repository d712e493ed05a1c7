/*
 * Tests the window-state file: a full save and load round trip, the mode of the saved file, and
 * which damaged files and entries loading leaves out.
 */
#include "desktop/framework/window_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "testing/temp_dir.h"

namespace pelorin::framework {
namespace {

TEST(WindowState, RoundTripsEveryField) {
  pelorin::test_support::TempDir dir;
  auto file = dir.path() / "cfg" / ".window-state.json";
  // Every field differs from its default, including a negative x, so any field lost or swapped on
  // the way would show.
  SavedWindowState s{1600, 960, -20, 30, 5, 6, true, false, false, true};
  ASSERT_TRUE(save_window_states(file, {{"main", s}}));
  auto loaded = load_window_states(file);
  ASSERT_EQ(loaded.count("main"), 1u);
  const auto& l = loaded["main"];
  EXPECT_EQ(std::tie(l.width, l.height, l.x, l.y, l.prev_x, l.prev_y), std::tie(s.width, s.height, s.x, s.y, s.prev_x, s.prev_y));
  EXPECT_EQ(std::tie(l.maximized, l.visible, l.decorated, l.fullscreen),
            std::tie(s.maximized, s.visible, s.decorated, s.fullscreen));
  struct stat st{};
  // Only the permission bits are compared against the 0600 the save asked for.
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(WindowState, DamagedFilesAndEntriesAreLeftOut) {
  pelorin::test_support::TempDir dir;
  auto file = dir.path() / "s.json";
  EXPECT_TRUE(load_window_states(file).empty());  // missing
  std::ofstream(file) << "{not json";
  EXPECT_TRUE(load_window_states(file).empty());
  // Only "good" survives. "string_width" has a string where an integer is needed, "huge" holds
  // 1e20, which does not fit an int, "zero" fails the positive-width check, and "missing" lacks
  // nine keys.
  std::ofstream(file, std::ios::trunc)
      << R"({"good":{"width":10,"height":20,"x":1,"y":2,"prev_x":1,"prev_y":2,"maximized":false,"visible":true,"decorated":true,"fullscreen":false},
             "string_width":{"width":"10","height":20,"x":1,"y":2,"prev_x":1,"prev_y":2,"maximized":false,"visible":true,"decorated":true,"fullscreen":false},
             "huge":{"width":1e20,"height":20,"x":1,"y":2,"prev_x":1,"prev_y":2,"maximized":false,"visible":true,"decorated":true,"fullscreen":false},
             "zero":{"width":0,"height":20,"x":1,"y":2,"prev_x":1,"prev_y":2,"maximized":false,"visible":true,"decorated":true,"fullscreen":false},
             "missing":{"width":10}})";
  auto loaded = load_window_states(file);
  EXPECT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded.count("good"), 1u);
}

}  // namespace
}  // namespace pelorin::framework
