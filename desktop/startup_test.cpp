/*
 * Checks access_check_for against a table of call sites. Server pages on the proved port keep the
 * commands their window is granted. Pages on another port, on a port that only shares the proved
 * one's leading digits, or with no proved server are refused. App-local pages pass without any
 * server, and an app command from one comes back as app_command. Each case builds a fresh check
 * whose server-base lookup returns that case's base.
 */
#include "desktop/startup.h"

#include <gtest/gtest.h>

#include "desktop/context/access_authority.h"

namespace pelorin::desktop {
namespace {

TEST(BridgeAccess, ServerPagesKeepTheBridgeOnlyOnTheProvedPort) {
  auto authority = build_access_authority(build_permission_catalogue(), app_capabilities());
  ASSERT_TRUE(authority) << authority.error();
  // The origin that counts as the proved server in most cases. The 45901 case shows that a URL
  // merely beginning with this text is not enough.
  const std::optional<std::string> proved = "http://127.0.0.1:4590";
  using framework::Access;
  struct Case {
    const char* name;
    const char* label;
    const char* url;  // empty: an app-local page
    const char* command;
    std::optional<std::string> base;
    Access access;
  } cases[] = {
      {"pill page of the proved server", "pill", "http://127.0.0.1:4590/pill.html?app=1", "plugin:window|show", proved,
       Access::allowed},
      {"card page of the proved server", "card", "http://127.0.0.1:4590/card.html?app=1", "plugin:event|emit", proved,
       Access::allowed},
      {"pill page left on the old port", "pill", "http://127.0.0.1:4580/pill.html?app=1", "plugin:window|show", proved,
       Access::refused},
      {"card page left on the old port", "card", "http://127.0.0.1:4580/card.html?app=1", "plugin:event|emit", proved,
       Access::refused},
      {"status page while no server is proved", "status", "http://127.0.0.1:4590/status.html?app=1",
       "plugin:event|emit", std::nullopt, Access::refused},
      {"a port that only begins like the proved one", "pill", "http://127.0.0.1:45901/pill.html", "plugin:window|show",
       proved, Access::refused},
      {"a command the window is not granted", "pill", "http://127.0.0.1:4590/pill.html?app=1", "plugin:window|close",
       proved, Access::refused},
      {"app-local page without a server", "pill", "", "plugin:window|show", std::nullopt, Access::allowed},
      {"app command of an app-local page", "main", "", "placement_info", std::nullopt, Access::app_command},
  };
  for (const auto& c : cases) {
    // The lookup captures c by reference. That holds because check is called only within this
    // iteration, while c is alive.
    auto check = access_check_for(*authority, [&c] { return c.base; });
    // An empty url marks an app-local page. It gets the app's own scheme URL, and the third
    // CallSite field is set from the empty url; the label fills both name fields.
    std::string url = *c.url ? c.url : "pelorin://localhost/index.html";
    framework::CallSite site{c.label, c.label, !*c.url, url};
    EXPECT_EQ(check(c.command, site), c.access) << c.name;
  }
}

}  // namespace
}  // namespace pelorin::desktop
