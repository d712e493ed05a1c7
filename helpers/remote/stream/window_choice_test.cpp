/*
 * Tests the window choice against a table of window lists, and the display choice against two
 * side-by-side displays, with a fixed map from pid to identifier.
 */
#include "helpers/remote/stream/window_choice.h"

#include <gtest/gtest.h>

namespace pelorin::remote::stream {
namespace {

// Builds a window in layer 0 unless told otherwise, with pid and bounds always filled.
WindowEntry win(std::uint32_t id, std::int32_t pid, Rect r, int layer = 0) {
  WindowEntry w;
  w.id = id;
  w.pid = pid;
  w.bounds = r;
  w.layer = layer;
  return w;
}

// pid 10 is the shared editor, pid 20 another program;
// pid 40 has an identifier with a precomposed accent.
std::string bundle_of(std::int32_t pid) {
  return pid == 10 ? "org.example.Editor" : pid == 20 ? "org.example.Other" : pid == 40 ? "org.example.Caf\u00e9" : "";
}

TEST(WindowChoice, Table) {
  // The pid and bounds are reset after building because win always fills both.
  WindowEntry no_pid = win(9, 10, {0, 0, 900, 900});
  no_pid.pid.reset();
  WindowEntry no_bounds = win(8, 10, {});
  no_bounds.bounds.reset();
  struct Case {
    const char* name;
    std::vector<WindowEntry> windows;
    std::string app;
    std::uint32_t preferred;
    std::optional<std::uint32_t> want;
  };
  // A window 79 wide fails even at 500 high, and 79.5 still falls below the 80 minimum, because
  // either short side excludes it; the no_pid case's preferred id 9 does not rescue a window
  // without an owner.
  const Case cases[] = {
      {"largest of the app", {win(1, 10, {0, 0, 100, 100}), win(2, 10, {0, 0, 300, 200}), win(3, 20, {0, 0, 999, 999})},
       "org.example.Editor", 0, 2},
      {"preferred id wins over size", {win(1, 10, {0, 0, 100, 100}), win(2, 10, {0, 0, 300, 200})}, "org.example.Editor", 1, 1},
      {"preferred id of another app ignored", {win(1, 10, {0, 0, 100, 100}), win(3, 20, {0, 0, 300, 200})},
       "org.example.Editor", 3, 1},
      {"equal areas: the frontmost", {win(1, 10, {0, 0, 200, 100}), win(2, 10, {0, 0, 100, 200})}, "org.example.Editor", 0, 1},
      {"only small windows", {win(1, 10, {0, 0, 79, 500}), win(2, 10, {0, 0, 500, 79.5})}, "org.example.Editor", 0, std::nullopt},
      {"exactly 80 qualifies", {win(1, 10, {0, 0, 80, 80})}, "org.example.Editor", 0, 1},
      {"other layers skipped", {win(1, 10, {0, 0, 500, 500}, 3), win(2, 10, {0, 0, 90, 90})}, "org.example.Editor", 0, 2},
      {"no owner or no frame", {no_pid, no_bounds}, "org.example.Editor", 9, std::nullopt},
      {"empty app shares nothing", {win(1, 30, {0, 0, 500, 500})}, "", 0, std::nullopt},
      {"identifier with the accent decomposed", {win(1, 40, {0, 0, 500, 500})}, "org.example.Cafe\u0301", 0, 1},
  };
  for (const auto& c : cases) {
    auto got = choose_window(c.windows, c.app, c.preferred, bundle_of);
    // Presence is checked first, so ids are compared only when both the result and the expectation
    // have a window.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->id, *c.want) << c.name;
    }
  }
}

TEST(DisplayOf, MidpointElseFirst) {
  const std::vector<Rect> displays{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  EXPECT_EQ(display_of({1800, 100, 400, 300}, displays), 1u);  // midpoint 2000 lies on the second
  // The midpoint (1700, 250) lies on the first display.
  EXPECT_EQ(display_of({1500, 100, 400, 300}, displays), 0u);
  EXPECT_EQ(display_of({5000, 5000, 10, 10}, displays), 0u);  // off every display
  // Only an empty display list yields no index.
  EXPECT_EQ(display_of({0, 0, 10, 10}, {}), std::nullopt);
}

}  // namespace
}  // namespace pelorin::remote::stream
