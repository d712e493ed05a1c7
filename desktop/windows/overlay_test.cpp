/*
 * Table tests for the order in which pick_active_monitor chooses a monitor, and for the size and
 * kept-above filter window_center applies to front-window candidates.
 */
#include "desktop/windows/overlay.h"

#include <gtest/gtest.h>

namespace pelorin::desktop {
namespace {

// A monitor whose work area equals its frame, 100 x 100 by default; pick_active_monitor reads only
// the frame.
MonitorRect at(double x, double y, double w = 100, double h = 100) { return {x, y, w, h, x, y, w, h}; }

// In the "equal distance" case x = 150 is 50 past the first frame's right edge (100) and 50 short
// of the second's left edge (200), so the tie goes to index 0.
TEST(ActiveMonitor, PickTable) {
  std::vector<MonitorRect> side_by_side = {at(0, 0), at(100, 0)};
  std::vector<MonitorRect> none_at_origin = {at(-100, 0), at(200, 0)};
  using P = std::optional<Point>;
  struct Case {
    const char* what;
    std::vector<MonitorRect> monitors;
    P front, cursor;
    std::optional<std::size_t> expected;
  } cases[] = {
      {"empty list", {}, Point{1, 1}, Point{1, 1}, std::nullopt},
      {"shared edge belongs to the right-hand one", side_by_side, Point{100, 50}, std::nullopt, 1},
      {"front window wins over cursor", side_by_side, Point{150, 50}, Point{50, 50}, 1},
      {"cursor when the front point is on no monitor", side_by_side, Point{500, 500}, Point{50, 50}, 0},
      {"nearest to the front point", side_by_side, Point{250, 50}, std::nullopt, 1},
      {"equal distance: earlier wins", {at(0, 0), at(200, 0)}, Point{150, 50}, std::nullopt, 0},
      {"single monitor, point elsewhere", {at(100, 100)}, Point{-5000, -5000}, std::nullopt, 0},
      {"no points: the one at the origin", {at(100, 0), at(0, 0)}, std::nullopt, std::nullopt, 1},
      {"no points and none at the origin", none_at_origin, std::nullopt, std::nullopt, 0},
      {"bottom edge is outside", {at(0, 0), at(0, 100)}, std::nullopt, Point{10, 100}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(pick_active_monitor(c.monitors, c.front, c.cursor), c.expected) << c.what;
}

// The centre is x + w/2, y + h/2: (10, 20, 200, 100) gives (110, 70); a missing x counts as 0, so
// the last case gives 100.
TEST(ActiveMonitor, FrontWindowCandidates) {
  struct Case {
    WindowBounds bounds;
    std::optional<std::pair<double, double>> centre;
  } cases[] = {
      {{10, 20, 200, 100, false}, std::make_pair(110.0, 70.0)},
      {{10, 20, 79, 100, false}, std::nullopt},
      {{10, 20, 200, 59, false}, std::nullopt},
      {{10, 20, 200, 100, true}, std::nullopt},  // kept above: an overlay, never the front window
      {{10, 20, 200, std::nullopt, false}, std::nullopt},
      {{std::nullopt, 20, 200, 100, false}, std::make_pair(100.0, 70.0)},
  };
  for (const auto& c : cases) {
    auto p = window_center(c.bounds);
    // Presence is checked first, so a wrong "none" fails here instead of dereferencing an empty
    // optional.
    ASSERT_EQ(p.has_value(), c.centre.has_value());
    if (p) EXPECT_EQ(std::make_pair(p->x, p->y), *c.centre);
  }
}

}  // namespace
}  // namespace pelorin::desktop
