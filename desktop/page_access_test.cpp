#include "desktop/page_access.h"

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
  std::optional<std::string> base = "http://127.0.0.1:4580", alt = "http://localhost:4580";
  struct Case {
    const char* url;
    bool with_alt;
    bool allowed;
  } cases[] = {
      {"http://127.0.0.1:4580/", false, true},
      {"http://127.0.0.1:4580/?app=1", false, true},
      {"http://127.0.0.1:4580", false, false},        // nothing after the base
      {"http://127.0.0.1:45801/", false, false},      // a digit after the base
      {"http://127.0.0.1:4580@evil.example/", false, false},
      {"http://localhost:4580/x", true, true},
      {"http://localhost:4580/x", false, false},
      {"https://example.com/", true, false},
      {"http://127.0.0.1:4590/", true, false},
      {"about:blank", false, true},
      {"data:text/html,x", false, true},
      {"blob:http://127.0.0.1:4580/1", false, true},
      {"pelorin://localhost/index.html", false, true},
      {"pelorin://other/index.html", false, false},
      {"file:///etc/passwd", false, false},
      {"javascript:alert(1)", false, false},
      {"no-scheme", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_allowed_navigation_with(c.url, base, c.with_alt ? alt : std::nullopt), c.allowed) << c.url;
  }
  EXPECT_FALSE(is_allowed_navigation_with("http://127.0.0.1:4580/", std::nullopt, std::nullopt));
}

}  // namespace
}  // namespace pelorin::desktop
