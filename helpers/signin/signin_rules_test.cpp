/*
 * Table-driven tests of the sign-in rules. They cover allowed start addresses, when two origins
 * are one site, how origin chains read, which documents another site chose, which callback schemes
 * and URIs match, which lines close, and how the command line parses. Each case prints its input
 * on failure.
 */
#include "helpers/signin/signin_rules.h"

#include <gtest/gtest.h>

#include <vector>

namespace pelorin::signin {
namespace {

TEST(SigninRules, SigninAddresses) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://id.example.com/login?x=1", true},
      {"https://10.0.0.7:8443/", true},
      {"http://127.0.0.1:4580/auth/start", true},
      {"http://localhost/", true},
      {"http://localhost:9/deep/path", true},
      {"http://192.168.1.2/login", false},
      {"http://localhost.example.com/", false},
      {"http://127.0.0.2/", false},
      {"HTTPS://id.example.com/", false},
      {"ftp://example.com/", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(allowed_signin_url(c.url), c.allowed) << c.url;
}

TEST(SigninRules, Sites) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"https://login.example.com", "https://www.example.com:8443", true},
      {"https://example.com", "https://a.b.example.com/path", true},
      {"https://id.example.co.uk", "https://example.co.uk", true},
      {"http://127.0.0.1:4580", "http://127.0.0.1:9", true},
      {"https://EXAMPLE.com", "https://example.com", true},
      {"http://example.com", "https://example.com", false},
      {"http://127.0.0.1", "http://localhost", false},
      {"http://localhost:1", "http://localhost:2", true},
      // A public suffix's names are sites of their own.
      {"https://alice.github.io", "https://bob.github.io", false},
      {"https://example.co.uk", "https://other.co.uk", false},
      {"https://[::1]:80", "https://[::1]:81", true},
      // Opaque origins and other schemes have no site.
      {"null", "null", false},
      {"file:///a", "file:///a", false},
      {"data:text/html,x", "data:text/html,x", false},
      {"", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_site(c.a, c.b), c.same) << c.a << " " << c.b;
}

TEST(SigninRules, OriginChains) {
  struct Case {
    const char* chain;
    bool own_site;
    std::optional<std::string> top_site;
  };
  // In the doubled-space case the split yields an empty origin between the spaces; it has no site,
  // so own_site is false though both named origins match. Likewise "null" has no site, so it fails
  // against any top.
  const Case cases[] = {
      {"http://127.0.0.1:8080", true, "http://127.0.0.1"},
      // A top document alone is the page, whatever it is.
      {"null", true, std::nullopt},
      {"https://login.example.com https://www.example.com", true, "https://example.com"},
      {"http://127.0.0.1:9 https://a.example.com http://127.0.0.1:8080", false, "http://127.0.0.1"},
      {"http://localhost:8080 http://127.0.0.1:8080", false, "http://127.0.0.1"},
      {"null http://127.0.0.1:8080", false, "http://127.0.0.1"},
      {"http://127.0.0.1:8080  http://127.0.0.1:8080", false, "http://127.0.0.1"},
      {"", false, std::nullopt},
  };
  for (const auto& c : cases) {
    OriginChain read = read_origin_chain(c.chain);
    EXPECT_EQ(read.own_site, c.own_site) << c.chain;
    EXPECT_EQ(read.top_site, c.top_site) << c.chain;
  }
  // No chain is this long.
  std::string long_chain;
  // 5000 copies of 24 characters make 120000, past the 65536 limit, so the read gives the default
  // of own_site false and no top site, though every origin is of one site.
  for (int i = 0; i < 5000; ++i) long_chain += "https://www.example.com ";
  long_chain += "https://example.com";
  EXPECT_FALSE(read_origin_chain(long_chain).own_site);
}

TEST(SigninRules, DocumentsOfThePageSiteThatAFrameOfAnotherSiteChose) {
  struct Case {
    const char* referrer;
    const char* chain;
    bool chosen;
  };
  const Case cases[] = {
      // The page's own frame, brought in by the page.
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080 http://127.0.0.1:8080", false},
      {"http://127.0.0.1:9", "http://127.0.0.1:8080 http://127.0.0.1:9 http://127.0.0.1:8080", false},
      // Nested in a frame of another site, whoever brought it in.
      {"http://localhost:8080", "http://127.0.0.1:8080 http://localhost:8080 http://127.0.0.1:8080", true},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080 http://localhost:8080 http://127.0.0.1:8080", true},
      // A frame that navigated itself (or was sent) there from another site, or from no document known.
      {"http://localhost:8080", "http://127.0.0.1:8080 http://127.0.0.1:8080", true},
      {"http://localhost:8080", "https://login.example.com https://www.example.com", true},
      {"null", "http://127.0.0.1:8080 http://127.0.0.1:8080", true},
      // Documents of another site, and top documents, are judged otherwise.
      {"http://localhost:8080", "http://localhost:8080 http://127.0.0.1:8080", false},
      {"null", "null http://localhost:8080 http://127.0.0.1:8080", false},
      {"http://localhost:8080", "http://127.0.0.1:8080", false},
      {"null", "http://127.0.0.1:8080 null", false},
      {"null", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(chosen_by_other_site(c.referrer, c.chain), c.chosen) << c.chain;
}

TEST(SigninRules, CallbackSchemes) {
  struct Case {
    const char* scheme;
    bool allowed;
  };
  // "Pelorin" and "1pelorin" fail on the first character alone; "httpx" passes because only exact
  // page schemes are refused.
  const Case cases[] = {
      {"pelorin", true},      {"app.pelorin-x1+y", true}, {"a", true},           {"Pelorin", false},
      {"1pelorin", false},    {"pel orin", false},        {"pelorin\n", false},  {"", false},
      {"http", false},        {"https", false},           {"about", false},      {"file", false},
      {"data", false},        {"blob", false},            {"javascript", false}, {"httpx", true},
  };
  for (const auto& c : cases) EXPECT_EQ(allowed_callback_scheme(c.scheme), c.allowed) << c.scheme;
}

TEST(SigninRules, CallbackMatchesTheWholeScheme) {
  EXPECT_TRUE(is_callback("pelorin://done?code=1", "pelorin"));
  EXPECT_TRUE(is_callback("PELORIN://done", "pelorin"));
  // Here the colon falls at 8 and then at 3, not at 7, so these fail on position alone; "pelorin"
  // below has no colon at all.
  EXPECT_FALSE(is_callback("pelorinx://done", "pelorin"));
  EXPECT_FALSE(is_callback("pel://done", "pelorin"));
  EXPECT_FALSE(is_callback("https://pelorin:done", "pelorin"));
  EXPECT_FALSE(is_callback("pelorin", "pelorin"));
  // Any CR or LF, alone or paired, bars printing.
  EXPECT_TRUE(printable_as_line("pelorin://done?a=b"));
  EXPECT_FALSE(printable_as_line("pelorin://done\r\nX"));
  EXPECT_FALSE(printable_as_line("pelorin://done\n"));
}

TEST(SigninRules, CloseLines) {
  for (const char* line : {"close", "  close", "close\t", " \t close \t "}) EXPECT_TRUE(is_close_line(line)) << line;
  // Matching is case-sensitive, and the CR in "close\r" is not trimmed here.
  for (const char* line : {"CLOSE", "close now", "", "  ", "clos", "close\r"}) EXPECT_FALSE(is_close_line(line)) << line;
}

TEST(SigninRules, CommandLine) {
  using Args = std::vector<std::string>;
  auto parse = [](Args args) {
    // parse_signin_options reads the whole vector with the program name first, so one is put in
    // front.
    args.insert(args.begin(), "app.pelorin.signin");
    return parse_signin_options(args);
  };
  auto defaults = parse({"--url", "https://x.example/"});
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->scheme, "pelorin");
  EXPECT_EQ(defaults->title, "Sign in");
  EXPECT_EQ(window_title(defaults->title), "Pelorin \u00B7 Sign in");
  // Options may come in any order.
  auto given = parse({"--title", "GitHub", "--scheme", "lh-auth", "--url", "http://127.0.0.1:4580/a"});
  ASSERT_TRUE(given);
  EXPECT_EQ(given->scheme, "lh-auth");
  EXPECT_EQ(given->title, "GitHub");
  EXPECT_FALSE(parse({}));
  EXPECT_FALSE(parse({"--url"}));
  // A private address over http is refused, as is a page scheme given as the callback.
  EXPECT_FALSE(parse({"--url", "http://10.1.1.1/"}));
  EXPECT_FALSE(parse({"--url", "https://x.example/", "--scheme", "https"}));
  // A scheme option given last, without a value, counts as absent.
  auto last_scheme = parse({"--url", "https://x.example/", "--scheme"});
  ASSERT_TRUE(last_scheme);
  EXPECT_EQ(last_scheme->scheme, "pelorin");
}

}  // namespace
}  // namespace pelorin::signin
