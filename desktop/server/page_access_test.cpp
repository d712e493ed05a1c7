#include "desktop/server/page_access.h"

#include <gtest/gtest.h>

namespace pelorin::desktop {
namespace {

TEST(LaunchTicket, IsStable64HexDigits) {
  const std::string& ticket = make_launch_ticket();
  EXPECT_EQ(ticket.size(), 64u);
  EXPECT_EQ(ticket.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(&make_launch_ticket(), &ticket);
  EXPECT_EQ(make_launch_ticket(), ticket);
}

TEST(PageInitScript, ExactTextForTheProvedAddressOnly) {
  std::string ticket(64, 'a');
  EXPECT_EQ(page_init_script_for(std::string("http://127.0.0.1:4580"), ticket),
            "(function(){try{if(window.top===window&&(location.origin==='http://127.0.0.1:4580'))"
            "Object.defineProperty(window,'__PELORIN_WINDOW__',{value:'" +
                ticket + "',enumerable:false,configurable:false,writable:false})}catch(e){}})();");
  EXPECT_EQ(page_init_script_for(std::nullopt, ticket), "");
  EXPECT_EQ(page_init_script_for(std::string("http://127.0.0.1:4590"), ticket).find("localhost"), std::string::npos);
}

TEST(NavigationGuard, KeepsWindowsOnTheServersPages) {
  std::optional<std::string> base = "http://127.0.0.1:4580";
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"http://127.0.0.1:4580/", true},
      {"http://127.0.0.1:4580/?app=1", true},
      {"http://127.0.0.1:4580", false},    // nothing after the base
      {"http://127.0.0.1:45801/", false},  // a digit after the base
      {"http://127.0.0.1:4580@evil.example/", false},
      {"http://localhost:4580/x", false},  // may resolve to ::1, where any user can listen
      {"http://[::1]:4580/x", false},
      {"https://example.com/", false},
      {"http://127.0.0.1:4590/", false},
      {"about:blank", true},
      {"data:text/html,x", true},
      {"blob:http://127.0.0.1:4580/1", true},
      {"pelorin://localhost/index.html", true},
      {"pelorin://other/index.html", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"no-scheme", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_allowed_navigation_with(c.url, base), c.allowed) << c.url;
  EXPECT_FALSE(is_allowed_navigation_with("http://127.0.0.1:4580/", std::nullopt));
}

}  // namespace
}  // namespace pelorin::desktop
