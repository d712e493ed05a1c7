// URL patterns written as constructor strings ("http://127.0.0.1:*/*"), and
// the URL parsing that page addresses are matched with.
//
// A pattern has one component per URL part (protocol, username, password,
// hostname, port, pathname, search, hash). Components are literal text with
// "*" wildcards (any run of characters); a component the string leaves out,
// a search or hash given empty, and a pathname that is empty or "/" all match
// anything; a port the string leaves out means the default port. A URL is parsed and normalised the way browsers do for the special
// schemes (lower-case scheme and host, "\" as "/", user information before the
// last "@", numeric IPv4 forms written as dotted decimal, default port dropped)
// before its parts are compared, so a URL cannot name one host and be matched
// as another.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::desktop {

struct ParsedUrl {
  std::string protocol;  // without ":"
  std::string username;
  std::string password;
  std::string hostname;
  std::string port;      // empty when absent or the scheme's default
  std::string pathname;
  std::string search;    // without "?"
  std::string hash;      // without "#"
};

// Parses an absolute hierarchical URL ("scheme://authority/path?query#fragment")
// of a special scheme (http, https, ws, wss, ftp); other URLs (file:, about:,
// data:, blob:, custom schemes) and malformed ones give nothing.
std::optional<ParsedUrl> parse_url(std::string_view url);

class UrlPattern {
 public:
  static std::expected<UrlPattern, std::string> compile(std::string_view constructor_string);
  bool matches(std::string_view url) const;
  bool matches(const ParsedUrl& url) const;

 private:
  // One component: literal pieces separated by "*" wildcards.
  struct Component {
    std::vector<std::string> pieces;
    bool any = true;
    bool matches(std::string_view value) const;
  };
  UrlPattern() = default;
  Component protocol_, username_, password_, hostname_, port_, pathname_, search_, hash_;
};

}  // namespace pelorin::desktop
