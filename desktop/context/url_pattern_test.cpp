#include "desktop/context/url_pattern.h"

#include <gtest/gtest.h>

namespace pelorin::desktop {
namespace {

TEST(ParseUrl, NormalisesTheWayBrowsersDo) {
  struct Case {
    const char* url;
    const char* protocol;
    const char* hostname;
    const char* port;
    const char* pathname;
  };
  const Case cases[] = {
      {"http://127.0.0.1:4580/pill.html?app=1", "http", "127.0.0.1", "4580", "/pill.html"},
      {"HTTP://LocalHost:80", "http", "localhost", "", "/"},
      {"http://user:pw@127.0.0.1:4580@evil.example/", "http", "evil.example", "", "/"},
      {"http://2130706433:4580/", "http", "127.0.0.1", "4580", "/"},
      {"http://0x7f.1/", "http", "127.0.0.1", "", "/"},
      {"http://127.0.0.%31/", "http", "127.0.0.1", "", "/"},
      {"http:\\\\127.0.0.1\\a\\..\\b", "http", "127.0.0.1", "", "/b"},
      {" http://127.0.0.1:0004580/a/./b/../c\t ", "http", "127.0.0.1", "4580", "/a/c"},
      {"https://[::1]:443/", "https", "[::1]", "", "/"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_url(c.url);
    ASSERT_TRUE(parsed) << c.url;
    EXPECT_EQ(parsed->protocol, c.protocol) << c.url;
    EXPECT_EQ(parsed->hostname, c.hostname) << c.url;
    EXPECT_EQ(parsed->port, c.port) << c.url;
    EXPECT_EQ(parsed->pathname, c.pathname) << c.url;
  }
  for (const char* bad : {"", "about:blank", "data:text/html,x", "blob:http://127.0.0.1:4580/1",
                          "app://localhost/index.html", "http://", "http://127.0.0.1:65536/", "http://1.2.3.4.5/",
                          "http://256.0.0.1/", "http://127.0.0.1:45a/", "http://exa mple/", "http://ex\xc3\xa4mple/"})
    EXPECT_FALSE(parse_url(bad)) << bad;
}

TEST(UrlPattern, ServerPagePatternAdmitsOnlyTheLoopbackAddressOverHttp) {
  auto pattern = UrlPattern::compile("http://127.0.0.1:*/*");
  ASSERT_TRUE(pattern);
  struct Case {
    const char* url;
    bool matches;
  };
  const Case cases[] = {
      {"http://127.0.0.1:4580/", true},
      {"http://127.0.0.1:5173/x?y=1#z", true},
      {"http://127.0.0.1/", true},
      {"http://127.0.0.1:4580", true},
      {"http://2130706433:4580/", true},  // the same address written as one number
      {"http://localhost:4580/", false},
      {"https://127.0.0.1:4580/", false},
      {"ws://127.0.0.1:4580/", false},
      {"http://127.0.0.2:4580/", false},
      {"http://127.0.0.1.evil.example/", false},
      {"http://127.0.0.1:4580@evil.example/", false},
      {"http://evil.example/?http://127.0.0.1:4580/", false},
      {"blob:http://127.0.0.1:4580/5c1c", false},
      {"not a url", false},
  };
  for (const Case& c : cases) EXPECT_EQ(pattern->matches(c.url), c.matches) << c.url;
}

TEST(UrlPattern, ComponentsWithTextAndWildcards) {
  auto pattern = UrlPattern::compile("https://*.example.com:8443/app/*?mode=*");
  ASSERT_TRUE(pattern);
  EXPECT_TRUE(pattern->matches("https://a.example.com:8443/app/x?mode=1"));
  EXPECT_FALSE(pattern->matches("https://a.example.com:8443/app/x"));       // search given, so required
  EXPECT_FALSE(pattern->matches("https://a.example.com/app/x?mode=1"));     // other port
  EXPECT_FALSE(pattern->matches("https://example.com:8443/app/x?mode=1"));  // no subdomain
  EXPECT_FALSE(pattern->matches("https://a.example.com:8443/other?mode=1"));
  auto no_port = UrlPattern::compile("http://127.0.0.1/*");
  ASSERT_TRUE(no_port);
  EXPECT_TRUE(no_port->matches("http://127.0.0.1:80/a"));
  EXPECT_FALSE(no_port->matches("http://127.0.0.1:4580/a"));
  for (const char* bad : {"127.0.0.1:*", "http://", "http://:name/*", "http://h/(.*)", "http://h/{a}?"})
    EXPECT_FALSE(UrlPattern::compile(bad)) << bad;
}

}  // namespace
}  // namespace pelorin::desktop
