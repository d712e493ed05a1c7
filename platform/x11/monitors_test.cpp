#include "platform/x11/monitors.h"

#include <gtest/gtest.h>

namespace pelorin::x11 {
namespace {

TEST(Monitors, OrderIsTheCallersChoice) {
  const std::vector<Monitor> listed = {
      {0, 0, 800, 600, false, "left"}, {800, 0, 800, 600, false, "middle"}, {1600, 0, 800, 600, true, "right"}};
  auto names = [](const std::vector<Monitor>& list) {
    std::vector<std::string> out;
    for (const auto& m : list) out.push_back(m.name);
    return out;
  };
  EXPECT_EQ(names(in_order(listed, MonitorOrder::server)), (std::vector<std::string>{"left", "middle", "right"}));
  EXPECT_EQ(names(in_order(listed, MonitorOrder::primary_first)), (std::vector<std::string>{"right", "left", "middle"}))
      << "the others keep the server's order";
}

TEST(Monitors, WorkAreaIsTheMonitorsShareOfIt) {
  const Monitor left{0, 0, 1920, 1080, true, "left"};
  const Monitor right{1920, 0, 1280, 1024, false, "right"};
  struct Case {
    const char* name;
    Monitor monitor;
    std::optional<Area> work_area;
    Area want;
  };
  const Case cases[] = {
      {"no work area: the whole monitor", left, std::nullopt, {0, 0, 1920, 1080}},
      {"a panel along the top", left, Area{0, 32, 3200, 1048}, {0, 32, 1920, 1048}},
      {"the work area spans both: each its part", right, Area{0, 32, 3200, 1048}, {1920, 32, 1280, 992}},
      {"a work area that misses the monitor says nothing of it", right, Area{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}},
      {"touching at an edge is no overlap", right, Area{0, 0, 1920, 1024}, {1920, 0, 1280, 1024}},
      {"values beyond 32-bit int do not wrap", left, Area{4294967295, 0, 10, 10}, {0, 0, 1920, 1080}},
  };
  for (const auto& c : cases) EXPECT_EQ(work_area_of(c.monitor, c.work_area), c.want) << c.name;
}

}  // namespace
}  // namespace pelorin::x11
