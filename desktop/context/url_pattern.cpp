#include "desktop/context/url_pattern.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "common/text.h"

namespace pelorin::desktop {
namespace {

struct SpecialScheme {
  std::string_view name;
  std::string_view default_port;
};
constexpr std::array<SpecialScheme, 5> kSpecialSchemes{{
    {"http", "80"}, {"https", "443"}, {"ws", "80"}, {"wss", "443"}, {"ftp", "21"}}};

const SpecialScheme* special_scheme(std::string_view name) {
  for (const auto& scheme : kSpecialSchemes)
    if (scheme.name == name) return &scheme;
  return nullptr;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string percent_decode(std::string_view encoded) {
  return pelorin::text::percent_decode(encoded, pelorin::text::Plus::kept);
}

// One IPv4 part as browsers read it: decimal, "0x" hexadecimal or "0" octal.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && pelorin::text::ascii_lower(part[1]) == 'x') {
    part.remove_prefix(2);
    base = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    base = 8;
  }
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    int digit = pelorin::text::hex_digit(c);
    if (digit < 0 || digit >= base) return std::nullopt;
    value = value * base + digit;
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;  // saturate: too large either way
  }
  return value;
}

// The dot-separated parts of a host, without one empty part after a final dot.
std::vector<std::string_view> host_parts(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= host.size(); ++i) {
    if (i == host.size() || host[i] == '.') {
      parts.push_back(host.substr(start, i - start));
      start = i + 1;
    }
  }
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  return parts;
}

bool ends_in_number(std::string_view host) {
  const std::vector<std::string_view> parts = host_parts(host);
  if (parts.back().empty()) return false;
  std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return parse_ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' &&
         pelorin::text::ascii_lower(last[1]) == 'x';
}

// Dotted-decimal form of a host that ends in a number, or nothing when it is
// not a valid IPv4 address (the URL then fails to parse).
std::optional<std::string> parse_ipv4(std::string_view host) {
  const std::vector<std::string_view> parts = host_parts(host);
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string((address >> 24) & 255) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

bool forbidden_host_char(char c) {
  static constexpr std::string_view kForbidden = " #/:<>?@[\\]^|%";
  return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || kForbidden.find(c) != std::string_view::npos;
}

std::optional<std::string> parse_host(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text.front() == '[') {
    if (text.back() != ']' || text.size() < 3) return std::nullopt;
    for (char c : text.substr(1, text.size() - 2))
      if (pelorin::text::hex_digit(c) < 0 && c != ':' && c != '.') return std::nullopt;
    return pelorin::text::ascii_lower(text);
  }
  std::string host = pelorin::text::ascii_lower(percent_decode(text));
  if (host.empty()) return std::nullopt;
  for (char c : host) {
    // Internationalised names are not used by this program's pages; refusing
    // them keeps the comparison exact.
    if (static_cast<unsigned char>(c) >= 0x80 || forbidden_host_char(c)) return std::nullopt;
  }
  if (ends_in_number(host)) return parse_ipv4(host);
  return host;
}

// Removes "." and ".." segments (also written with "%2e").
std::string normalise_path(std::string_view path) {
  std::vector<std::string> segments;
  std::size_t start = 1;
  bool trailing_slash = false;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string segment(path.substr(start, end - start));
    std::string key = pelorin::text::ascii_lower(segment);
    bool last = end == path.size();
    if (key == "." || key == "%2e") {
      trailing_slash = last;
    } else if (key == ".." || key == ".%2e" || key == "%2e." || key == "%2e%2e") {
      if (!segments.empty()) segments.pop_back();
      trailing_slash = last;
    } else {
      segments.push_back(std::move(segment));
      trailing_slash = false;
    }
    start = end + 1;
  }
  std::string out;
  for (const auto& segment : segments) out += "/" + segment;
  if (trailing_slash || out.empty()) out += "/";
  return out;
}

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view input) {
  // Leading and trailing controls and spaces are ignored, tabs and newlines
  // anywhere are dropped.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string url;
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') url.push_back(c);

  ParsedUrl parsed;
  std::size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0 || !is_alpha(url[0])) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    char c = url[i];
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  parsed.protocol = pelorin::text::ascii_lower(std::string_view(url).substr(0, colon));
  const SpecialScheme* scheme = special_scheme(parsed.protocol);
  if (!scheme) return std::nullopt;

  std::size_t pos = colon + 1;
  while (pos < url.size() && (url[pos] == '/' || url[pos] == '\\')) ++pos;
  std::size_t authority_end = url.find_first_of("/\\?#", pos);
  if (authority_end == std::string::npos) authority_end = url.size();
  std::string_view authority = std::string_view(url).substr(pos, authority_end - pos);

  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    std::size_t split = userinfo.find(':');
    parsed.username = std::string(userinfo.substr(0, split));
    if (split != std::string_view::npos) parsed.password = std::string(userinfo.substr(split + 1));
    authority.remove_prefix(at + 1);
  }
  std::size_t port_colon = std::string_view::npos;
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      port_colon = i;
      break;
    }
  }
  auto host = parse_host(authority.substr(0, port_colon));
  if (!host) return std::nullopt;
  parsed.hostname = std::move(*host);
  if (port_colon != std::string_view::npos) {
    std::string_view port = authority.substr(port_colon + 1);
    if (!std::all_of(port.begin(), port.end(), is_digit)) return std::nullopt;
    if (!port.empty()) {
      std::uint32_t value = 0;
      for (char c : port) {
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return std::nullopt;
      }
      parsed.port = std::to_string(value);
      if (parsed.port == scheme->default_port) parsed.port.clear();
    }
  }

  std::string_view rest = std::string_view(url).substr(authority_end);
  std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    parsed.hash = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  std::size_t query = rest.find('?');
  if (query != std::string_view::npos) {
    parsed.search = std::string(rest.substr(query + 1));
    rest = rest.substr(0, query);
  }
  std::string path(rest);
  std::replace(path.begin(), path.end(), '\\', '/');
  parsed.pathname = path.empty() ? "/" : normalise_path(path);
  return parsed;
}

bool UrlPattern::Component::matches(std::string_view value) const {
  if (any) return true;
  if (pieces.size() == 1) return value == pieces.front();
  // pieces[0] is a prefix, pieces.back() a suffix, the rest in order between.
  const std::string& first = pieces.front();
  const std::string& last = pieces.back();
  if (value.size() < first.size() + last.size()) return false;
  if (!value.starts_with(first) || !value.ends_with(last)) return false;
  std::size_t pos = first.size();
  const std::size_t end = value.size() - last.size();
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    std::size_t found = value.substr(0, end).find(pieces[i], pos);
    if (found == std::string_view::npos) return false;
    pos = found + pieces[i].size();
  }
  return true;
}

std::expected<UrlPattern, std::string> UrlPattern::compile(std::string_view text) {
  const std::string quoted = "URL pattern '" + std::string(text) + "'";
  for (char c : text) {
    if (c == '(' || c == ')' || c == '{' || c == '}' || c == '+' || c == '\\' ||
        static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F)
      return std::unexpected(quoted + " uses syntax this program does not support");
  }
  auto component = [&](std::string_view value, bool empty_is_any) -> std::expected<Component, std::string> {
    Component out;
    if (value.find(':') != std::string_view::npos) return std::unexpected(quoted + " has a named group");
    if (value.empty()) {
      out.any = empty_is_any;
      out.pieces = {""};
      return out;
    }
    out.any = value.find_first_not_of('*') == std::string_view::npos;
    std::size_t start = 0;
    while (true) {
      std::size_t star = value.find('*', start);
      out.pieces.emplace_back(value.substr(start, star == std::string_view::npos ? value.npos : star - start));
      if (star == std::string_view::npos) break;
      start = star + 1;
    }
    return out;
  };

  UrlPattern pattern;
  std::size_t separator = text.find("://");
  if (separator == std::string_view::npos || separator == 0)
    return std::unexpected(quoted + " has no protocol and authority");
  std::string protocol = pelorin::text::ascii_lower(text.substr(0, separator));
  std::string_view rest = text.substr(separator + 3);
  std::size_t hash = rest.find('#');
  std::string_view hash_text = hash == rest.npos ? std::string_view{} : rest.substr(hash + 1);
  rest = rest.substr(0, hash);
  std::size_t query = rest.find('?');
  std::string_view search_text = query == rest.npos ? std::string_view{} : rest.substr(query + 1);
  rest = rest.substr(0, query);
  std::size_t path_start = rest.find('/');
  std::string_view pathname = path_start == rest.npos ? std::string_view{} : rest.substr(path_start);
  std::string_view authority = rest.substr(0, path_start);

  std::string_view username = "*", password = "*";
  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    std::size_t split = userinfo.find(':');
    username = userinfo.substr(0, split);
    password = split == userinfo.npos ? std::string_view("*") : userinfo.substr(split + 1);
    authority.remove_prefix(at + 1);
  }
  std::size_t port_colon = authority.find(':');
  std::string hostname = pelorin::text::ascii_lower(authority.substr(0, port_colon));
  std::string port(port_colon == authority.npos ? std::string_view{} : authority.substr(port_colon + 1));
  if (hostname.empty()) return std::unexpected(quoted + " has no host name");
  if (const SpecialScheme* scheme = special_scheme(protocol); scheme && port == scheme->default_port) port.clear();

  auto assign = [](Component& target, std::expected<Component, std::string> value) -> std::optional<std::string> {
    if (!value) return value.error();
    target = std::move(*value);
    return std::nullopt;
  };
  for (auto error : {assign(pattern.protocol_, component(protocol, false)),
                     assign(pattern.username_, component(username, true)),
                     assign(pattern.password_, component(password, true)),
                     assign(pattern.hostname_, component(hostname, false)),
                     assign(pattern.port_, component(port, false)),
                     assign(pattern.pathname_, component(pathname == "/" ? std::string_view{} : pathname, true)),
                     assign(pattern.search_, component(search_text, true)),
                     assign(pattern.hash_, component(hash_text, true))}) {
    if (error) return std::unexpected(*error);
  }
  return pattern;
}

bool UrlPattern::matches(const ParsedUrl& url) const {
  return protocol_.matches(url.protocol) && username_.matches(url.username) && password_.matches(url.password) &&
         hostname_.matches(url.hostname) && port_.matches(url.port) && pathname_.matches(url.pathname) &&
         search_.matches(url.search) && hash_.matches(url.hash);
}

bool UrlPattern::matches(std::string_view url) const {
  auto parsed = parse_url(url);
  return parsed && matches(*parsed);
}

}  // namespace pelorin::desktop
