/*
 * Builds environments with the s literal so that their embedded NULs are kept, and checks a match
 * among other entries, a path without .desktop and three cases that give none.
 */
#include "platform/apps/desktop_id.h"

#include <gtest/gtest.h>

namespace pelorin::apps {
namespace {

using namespace std::string_literals;

TEST(DesktopId, LaunchedFrom) {
  EXPECT_EQ(launched_desktop_id("A=1\0GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/org.ex.Ed.desktop\0B=2"s),
            "org.ex.Ed");
  EXPECT_EQ(launched_desktop_id("GIO_LAUNCHED_DESKTOP_FILE=/x/y"s), "y");
  EXPECT_EQ(launched_desktop_id("GIO_LAUNCHED_DESKTOP_FILE=\0"s), std::nullopt);
  EXPECT_EQ(launched_desktop_id("GIO_LAUNCHED_DESKTOP_FILE=/a/.desktop\0"s), std::nullopt);
  // Each entry must start with the variable, so a longer name that ends with it does not match.
  EXPECT_EQ(launched_desktop_id("XGIO_LAUNCHED_DESKTOP_FILE=/a.desktop\0"s), std::nullopt);
  EXPECT_EQ(launched_desktop_id(""), std::nullopt);
}

}  // namespace
}  // namespace pelorin::apps
